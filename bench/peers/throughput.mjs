// Shared timing loop of the node peers: reads the input files of a directory
// and measures how many input bytes per second a function gets through, after
// a warm-up that lets the JIT settle.
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';

let seconds = 3;

// Input files of DIR (argv[2]) ending in `suffix`, with "--seconds S" read from argv.
export function inputs(argv, suffix) {
  const dir = argv[2];
  const at = argv.indexOf('--seconds');
  if (at > 0) seconds = Number(argv[at + 1]);
  if (!dir || !(seconds > 0)) {
    console.error('usage: node <peer>.mjs DIR [--seconds S]');
    process.exit(2);
  }
  return readdirSync(dir)
    .filter((f) => f.endsWith(suffix))
    .sort()
    .map((f) => {
      const raw = readFileSync(join(dir, f));
      return { name: f.slice(0, -suffix.length), text: raw.toString('utf8'), bytes: raw.length };
    });
}

function runFor(budgetNs, fn) {
  let iterations = 0;
  const start = process.hrtime.bigint();
  let elapsed = 0n;
  let sink = 0;
  do {
    const out = fn();
    sink += out ? 1 : 0;
    iterations++;
    elapsed = process.hrtime.bigint() - start;
  } while (elapsed < budgetNs);
  if (sink < 0) console.error(sink);  // keeps the results alive
  return { iterations, ns: Number(elapsed) };
}

// Input bytes per second of `fn` over `bytes` of input per call: one third of
// the time to warm up, the rest measured.
export function measure(bytes, fn) {
  const budget = BigInt(Math.round(seconds * 1e9));
  runFor(budget / 3n, fn);
  const { iterations, ns } = runFor(budget, fn);
  return (iterations * bytes) / (ns / 1e9);
}
