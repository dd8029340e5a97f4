// Reads JSON documents from standard input, one a line, and writes for each a
// line holding a JSON object: {"out": <canonical text>} from the npm package
// `canonicalize` (RFC 8785) applied to JSON.parse of the line, or
// {"error": <message>} when either step throws.
import canonicalize from 'canonicalize';
import { readFileSync } from 'node:fs';

const input = readFileSync(0);
const lines = [];
let start = 0;
for (let i = 0; i <= input.length; i++) {
  if (i === input.length || input[i] === 0x0a) {
    if (i > start || i < input.length) lines.push(input.subarray(start, i).toString('utf8'));
    start = i + 1;
  }
}
const out = lines.map((line) => {
  try {
    return JSON.stringify({ out: canonicalize(JSON.parse(line)) });
  } catch (e) {
    return JSON.stringify({ error: String(e.message) });
  }
});
process.stdout.write(out.join('\n') + (out.length ? '\n' : ''));
