// The MCP client of the SDK against ostrel-api, over either transport:
//   node mcp_client.mjs http <url> <api key> [user sub]
//   node mcp_client.mjs stdio <binary> <environment as JSON>
// Runs the session a client of the server goes through and prints one JSON
// object with what it saw: the negotiated version, the tools with their
// schemas, the answers of jorv_convert and jorv_deploy, both resources and
// prompts, and (HTTP) what a request after terminateSession gets.
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const [mode, target, third, fourth] = process.argv.slice(2);
let transport;
if (mode === 'http') {
  const headers = { 'X-API-Key': third };
  if (fourth) headers['X-Jorv-User-Sub'] = fourth;
  transport = new StreamableHTTPClientTransport(new URL(target), { requestInit: { headers } });
} else {
  transport = new StdioClientTransport({ command: target, args: ['-mcp-stdio'], env: JSON.parse(third), stderr: 'ignore' });
}

// The version the server answered, as the client hands it to the transport.
let negotiated;
const setVersion = transport.setProtocolVersion?.bind(transport);
transport.setProtocolVersion = (v) => {
  negotiated = v;
  setVersion?.(v);
};

const client = new Client({ name: 'e2e-client', version: '0.9.1' });
await client.connect(transport);
const seen = {
  protocolVersion: negotiated,
  server: client.getServerVersion(),
  instructions: client.getInstructions(),
};
seen.tools = (await client.listTools()).tools.map((t) => ({ name: t.name, inputSchema: t.inputSchema }));
seen.convert = await client.callTool({
  name: 'jorv_convert',
  arguments: { dockerfile: 'FROM node:20-alpine\nEXPOSE 3000\nCMD ["node","server.js"]\n' },
});
seen.deploy = await client.callTool({
  name: 'jorv_deploy',
  arguments: { name: 'web', manifest: { format_version: '2.0', name: 'web', note: '<&>' }, port: 3000 },
});
seen.badArgs = await client
  .callTool({ name: 'jorv_status', arguments: { name: 5 } })
  .then((r) => ({ result: r }), (e) => ({ error: e.code ?? String(e) }));
seen.resources = (await client.listResources()).resources.map((r) => r.uri);
seen.bases = await client.readResource({ uri: 'jorv://bases' });
seen.info = await client.readResource({ uri: 'jorv://info' });
seen.prompts = (await client.listPrompts()).prompts.map((p) => p.name);
seen.convertPrompt = await client.getPrompt({ name: 'convert_dockerfile', arguments: { dockerfile: 'FROM x' } });
seen.deployPrompt = await client.getPrompt({ name: 'deploy_workload', arguments: { description: 'a web app' } });
if (mode === 'http') {
  seen.sessionId = transport.sessionId;
  await transport.terminateSession();
  const after = await fetch(target, {
    method: 'POST',
    headers: {
      'X-API-Key': third,
      'Content-Type': 'application/json',
      Accept: 'application/json, text/event-stream',
      'Mcp-Session-Id': seen.sessionId,
    },
    body: JSON.stringify({ jsonrpc: '2.0', id: 99, method: 'ping' }),
  });
  seen.afterTerminate = after.status;
}
await client.close();
process.stdout.write(JSON.stringify(seen) + '\n');
