// The NaCl sealed message of the secret providers, written with the npm
// packages @noble/curves (x25519) and @noble/ciphers (xchacha20poly1305):
// ephemeral public key (32) | nonce (24) | box and tag; the box key is
// SHA-256 of the X25519 shared secret.
//
//   node nacl_box.mjs seal <recipient public key hex>   stdin plaintext -> stdout sealed bytes
//   node nacl_box.mjs open <private key hex>            stdin sealed bytes -> stdout plaintext
//   node nacl_box.mjs public <private key hex>          stdout public key hex
import { x25519 } from '@noble/curves/ed25519.js';
import { xchacha20poly1305 } from '@noble/ciphers/chacha.js';
import { createHash, randomBytes } from 'node:crypto';
import { readFileSync } from 'node:fs';

const [mode, keyHex] = process.argv.slice(2);
const key = Uint8Array.from(Buffer.from(keyHex, 'hex'));
const boxKey = (secret, peer) => createHash('sha256').update(x25519.getSharedSecret(secret, peer)).digest();

if (mode === 'public') {
  process.stdout.write(Buffer.from(x25519.getPublicKey(key)).toString('hex'));
} else if (mode === 'seal') {
  const ephemeral = randomBytes(32);
  const nonce = randomBytes(24);
  const box = xchacha20poly1305(boxKey(ephemeral, key), nonce).encrypt(readFileSync(0));
  process.stdout.write(Buffer.concat([x25519.getPublicKey(ephemeral), nonce, box]));
} else if (mode === 'open') {
  const sealed = readFileSync(0);
  const box = xchacha20poly1305(boxKey(key, sealed.subarray(0, 32)), sealed.subarray(32, 56));
  process.stdout.write(box.decrypt(sealed.subarray(56)));
} else {
  process.stderr.write(`unknown mode ${mode}\n`);
  process.exit(2);
}
