// Principal tokens minted per second by jose, with the work token_bench does
// per token: read the PKCS #8 key file, import the key, sign the claims (ES256).
//
//   node jose_mint_bench.mjs KEYFILE [--seconds S]
//
// Prints one JSON line: {"name": "MintES256", "items_per_second": n}.
import { readFileSync } from 'node:fs';
import { SignJWT, importPKCS8 } from 'jose';

const keyFile = process.argv[2];
const at = process.argv.indexOf('--seconds');
const seconds = at > 0 ? Number(process.argv[at + 1]) : 3;
const claims = { sub: 'ostrel-api', tenant: 'acme', role: 'admin', assurance: 'high', aud: '', iss: 'ostrel-api.local', iat: 1700000000, exp: 1700000060 };

async function mint() {
  const key = await importPKCS8(readFileSync(keyFile, 'utf8'), 'ES256');
  return new SignJWT(claims).setProtectedHeader({ alg: 'ES256', kid: 'ostrel-api-1', typ: 'JWT' }).sign(key);
}

async function runFor(ns) {
  let n = 0;
  const start = process.hrtime.bigint();
  let elapsed = 0n;
  do {
    await mint();
    n++;
    elapsed = process.hrtime.bigint() - start;
  } while (elapsed < ns);
  return n / (Number(elapsed) / 1e9);
}

const budget = BigInt(Math.round(seconds * 1e9));
await runFor(budget / 3n);  // warm-up
console.log(JSON.stringify({ name: 'MintES256', items_per_second: await runFor(budget) }));
