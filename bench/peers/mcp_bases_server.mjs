// The peer of the standard-input MCP benchmark: the SDK's own McpServer over
// its StdioServerTransport, serving a jorv_bases tool that answers the same
// seven-row table as two-space indented JSON.
import { McpServer } from '@modelcontextprotocol/sdk/server/mcp.js';
import { StdioServerTransport } from '@modelcontextprotocol/sdk/server/stdio.js';

const source = 'https://code.brennock.example/jorv/runtime-bases';
const bases = [
  ['jorv-runtime-minimal', '~304 KB', 'Static binaries (Go, Rust, C++)', 'CA certs, timezone, /etc basics. No shell, no package manager, no distro. Every file auditable.'],
  ['jorv-runtime-glibc', '~8 MB', 'Dynamic binaries (glibc)', 'Minimal glibc runtime. For dynamically-linked binaries that need libc.'],
  ['jorv-runtime-musl', '~3 MB', 'Dynamic binaries (musl)', 'Minimal musl runtime. Smaller than glibc, Alpine-compatible.'],
  ['jorv-runtime-node-20', '~25 MB', 'Node.js applications', 'Node.js 20 LTS runtime with npm. Includes common native addon dependencies.'],
  ['jorv-runtime-python-312', '~30 MB', 'Python applications', 'Python 3.12 runtime with pip. Includes common C extension dependencies.'],
  ['jorv-runtime-java-21', '~45 MB', 'Java/JVM applications', 'OpenJDK 21 headless JRE. For Spring Boot, Quarkus, and other JVM workloads.'],
  ['jorv-runtime-web', '~2 MB', 'Static websites', 'Lightweight static file server. Serves HTML/CSS/JS with compression and caching.'],
].map(([id, size, usedFor, description]) => ({ id, size, for: usedFor, source, description }));

const server = new McpServer({ name: 'jorv-ostrel', version: 'bench' });
server.registerTool('jorv_bases', { description: 'List curated runtime bases' }, async () => ({
  content: [{ type: 'text', text: JSON.stringify(bases, null, 2) }],
}));
await server.connect(new StdioServerTransport());
