// jorv_bases calls per second over standard input, one call at a time, with
// the SDK's client and StdioClientTransport against a server command.
//
//   node mcp_stdio_bench.mjs --seconds S -- COMMAND ARGS...
//
// Prints one JSON line: {"items_per_second": n, "calls": n}.
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const at = process.argv.indexOf('--seconds');
const seconds = at > 0 ? Number(process.argv[at + 1]) : 3;
const [command, ...args] = process.argv.slice(process.argv.indexOf('--') + 1);

const client = new Client({ name: 'bench', version: '1' });
await client.connect(new StdioClientTransport({ command, args, stderr: 'ignore' }));
// Warm up, and check that the tool answers the table.
for (let i = 0; i < 50; i++) {
  const r = await client.callTool({ name: 'jorv_bases', arguments: {} });
  if (JSON.parse(r.content[0].text).length !== 7) throw new Error('unexpected answer');
}
let calls = 0;
const start = process.hrtime.bigint();
const limit = BigInt(Math.round(seconds * 1e9));
let elapsed = 0n;
do {
  await client.callTool({ name: 'jorv_bases', arguments: {} });
  calls++;
  elapsed = process.hrtime.bigint() - start;
} while (elapsed < limit);
await client.close();
process.stdout.write(JSON.stringify({ items_per_second: calls / (Number(elapsed) / 1e9), calls }) + '\n');
