// Verifies a compact ES256 JWS with jose's compactVerify.
//   node jws_verify.mjs <public key PEM file> <token>
// Prints the protected header (as jose parsed it) and the payload bytes, one
// per line; exits 1 with jose's reason when the token does not verify.
import { readFileSync } from 'node:fs';
import { compactVerify, importSPKI } from 'jose';

const [publicKeyFile, token] = process.argv.slice(2);
const key = await importSPKI(readFileSync(publicKeyFile, 'utf8'), 'ES256');
try {
  const { payload, protectedHeader } = await compactVerify(token, key, { algorithms: ['ES256'] });
  process.stdout.write(JSON.stringify(protectedHeader) + '\n' + new TextDecoder().decode(payload) + '\n');
} catch (e) {
  console.error(e.message);
  process.exit(1);
}
