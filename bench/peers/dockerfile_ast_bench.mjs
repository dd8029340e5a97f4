// Throughput of the npm `dockerfile-ast` parser on the Dockerfiles that
// converter_bench --dump wrote, the files the converter is timed on.
//
//   node dockerfile_ast_bench.mjs DIR [--seconds S]
//
// Prints one JSON line per file: {"name": "<file without .Dockerfile>", "bytes_per_second": n}.
import ast from 'dockerfile-ast';
import { measure, inputs } from './throughput.mjs';

for (const { name, text, bytes } of inputs(process.argv, '.Dockerfile')) {
  const bps = measure(bytes, () => ast.DockerfileParser.parse(text).getInstructions().length);
  console.log(JSON.stringify({ name, bytes_per_second: bps }));
}
