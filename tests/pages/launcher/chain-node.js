'use strict';
// A stand-in for one chain's public JSON-RPC endpoint: answers eth_getBalance and the ERC-20
// balanceOf eth_call from its own table of balances, as a node would (minimal hex quantities for
// balances, 32-byte words for call results), and can be made to fail in the ways real endpoints do.
const http = require('node:http');
const https = require('node:https');

const BALANCE_OF = '0x70a08231';

// mode: 'ok' | 'rpc-error' (a JSON-RPC error object) | 'non-hex' (result is not a quantity)
//     | 'http-error' (503, not JSON) | 'empty' (result "0x").
async function startChainNode({ host = '127.0.0.1', port = 0, tls = null } = {}) {
  const balances = new Map(); // lower-case address -> wei (BigInt)
  const tokens = new Map(); // lower-case contract -> Map(lower-case address -> wei)
  const requests = [];
  const held = [];
  const node = { mode: 'ok', hold: false, requests, answered: 0 };

  const quantity = (wei) => '0x' + wei.toString(16);
  const word = (wei) => '0x' + wei.toString(16).padStart(64, '0');

  function answer(call) {
    const reply = (fields) => ({ jsonrpc: '2.0', id: call && call.id !== undefined ? call.id : null, ...fields });
    if (!call || call.jsonrpc !== '2.0' || typeof call.method !== 'string' || !Array.isArray(call.params)) {
      return reply({ error: { code: -32600, message: 'invalid request' } });
    }
    if (node.mode === 'rpc-error') return reply({ error: { code: -32000, message: 'header not found' } });
    if (node.mode === 'non-hex') return reply({ result: 'lots' });
    if (node.mode === 'empty') return reply({ result: '0x' });
    const [first, block] = call.params;
    if (block !== 'latest') return reply({ error: { code: -32602, message: 'block must be latest' } });
    if (call.method === 'eth_getBalance') {
      if (typeof first !== 'string' || !/^0x[0-9a-f]{40}$/.test(first)) return reply({ error: { code: -32602, message: 'bad address' } });
      return reply({ result: quantity(balances.get(first) || 0n) });
    }
    if (call.method === 'eth_call') {
      const data = first && first.data;
      const to = first && typeof first.to === 'string' ? first.to.toLowerCase() : '';
      if (typeof data !== 'string' || !data.startsWith(BALANCE_OF) || !/^[0-9a-f]{64}$/.test(data.slice(10))) {
        return reply({ error: { code: 3, message: 'execution reverted' } });
      }
      if (!/^0{24}/.test(data.slice(10))) return reply({ error: { code: 3, message: 'execution reverted' } });
      const holder = '0x' + data.slice(-40);
      const table = tokens.get(to);
      return reply({ result: word((table && table.get(holder)) || 0n) });
    }
    return reply({ error: { code: -32601, message: 'the method ' + call.method + ' does not exist' } });
  }

  const handler = async (req, res) => {
    res.setHeader('Access-Control-Allow-Origin', '*');
    res.setHeader('Access-Control-Allow-Headers', 'content-type');
    res.setHeader('Access-Control-Allow-Methods', 'POST');
    if (req.method === 'OPTIONS') return res.end();
    let body = '';
    for await (const chunk of req) body += chunk;
    let call = null;
    try {
      call = JSON.parse(body);
    } catch (err) {
      call = null;
    }
    requests.push({ method: req.method, contentType: req.headers['content-type'], call });
    if (node.hold) await new Promise((resolve) => held.push(resolve));
    node.answered++;
    if (node.mode === 'http-error') {
      res.writeHead(503, { 'Content-Type': 'text/plain' });
      return res.end('Service Unavailable');
    }
    res.writeHead(200, { 'Content-Type': 'application/json' });
    res.end(JSON.stringify(answer(call)));
  };

  const server = tls ? https.createServer(tls, handler) : http.createServer(handler);
  await new Promise((resolve, reject) => server.listen(port, host, resolve).on('error', reject));
  const scheme = tls ? 'https' : 'http';
  Object.assign(node, {
    url: scheme + '://' + host + ':' + server.address().port,
    setBalance: (address, wei) => balances.set(address.toLowerCase(), BigInt(wei)),
    setToken: (contract, address, wei) => {
      const key = contract.toLowerCase();
      if (!tokens.has(key)) tokens.set(key, new Map());
      tokens.get(key).set(address.toLowerCase(), BigInt(wei));
    },
    release: () => held.splice(0).forEach((resolve) => resolve()),
    // Lets one held request go, by its place among those still held (0 = the oldest).
    releaseAt: (i) => held.splice(i, 1).forEach((resolve) => resolve()),
    heldCount: () => held.length,
    close: () => new Promise((resolve) => {
      held.splice(0).forEach((r) => r());
      server.closeAllConnections();
      server.close(resolve);
    }),
  });
  return node;
}

module.exports = { startChainNode, BALANCE_OF };
