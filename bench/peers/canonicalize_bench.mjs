// Throughput of the npm `canonicalize` package (JSON.parse, then canonicalize)
// on the documents that canon_bench --dump wrote, the same work that
// CanonicalizeObject does on bytes.
//
//   node canonicalize_bench.mjs DIR [--seconds S]
//
// Prints one JSON line per document: {"name": "<file without .json>", "bytes_per_second": n}.
import canonicalize from 'canonicalize';
import { measure, inputs } from './throughput.mjs';

for (const { name, text, bytes } of inputs(process.argv, '.json')) {
  const bps = measure(bytes, () => canonicalize(JSON.parse(text)));
  console.log(JSON.stringify({ name, bytes_per_second: bps }));
}
