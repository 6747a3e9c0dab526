'use strict';
// A wallet for tests: a fixed private key that answers EIP-1193's eth_requestAccounts and
// personal_sign (EIP-191 prefix, Keccak-256, secp256k1 with recovery id), as a browser extension would.
const { secp256k1 } = require('@noble/curves/secp256k1');
const { keccak_256 } = require('@noble/hashes/sha3');

const PRIVATE_KEY = '4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318';

function hexToBytes(hex) {
  return Uint8Array.from(Buffer.from(hex.replace(/^0x/, ''), 'hex'));
}

const ADDRESS = '0x' + Buffer.from(keccak_256(secp256k1.getPublicKey(PRIVATE_KEY, false).slice(1)).slice(12)).toString('hex');

function personalSign(messageHex) {
  const message = hexToBytes(messageHex);
  const prefix = new TextEncoder().encode('\x19Ethereum Signed Message:\n' + message.length);
  const digest = keccak_256(new Uint8Array([...prefix, ...message]));
  const sig = secp256k1.sign(digest, PRIVATE_KEY);
  return '0x' + sig.toCompactHex() + (27 + sig.recovery).toString(16);
}

// Gives `page` a window.ethereum that signs in node with the test key.
async function installWallet(page) {
  await page.exposeFunction('__testWalletSign', personalSign);
  await page.evaluate((address) => {
    window.ethereum = {
      async request({ method, params }) {
        if (method === 'eth_requestAccounts' || method === 'eth_accounts') return [address];
        if (method === 'personal_sign') return window.__testWalletSign(params[0]);
        throw Object.assign(new Error('Unsupported method ' + method), { code: 4200 });
      },
    };
  }, ADDRESS);
}

module.exports = { ADDRESS, personalSign, installWallet };
