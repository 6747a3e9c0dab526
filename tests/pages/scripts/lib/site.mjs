// Fixture sites: one HTTPS server on loopback answering for every *.test host name, with a
// throwaway self-signed certificate. Pages are registered by host and path, or built on the
// fly as nested frame trees.
import https from 'node:https';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { useSitePort } from './templates.mjs';

const escapeAttr = (s) => String(s).replace(/&/g, '&amp;').replace(/"/g, '&quot;').replace(/</g, '&lt;');

export function htmlPage({ title = 'fixture', head = '', body = '' } = {}) {
  return `<!doctype html><html><head><meta charset="utf-8"><title>${title}</title>${head}</head><body>${body}</body></html>`;
}

export async function startSite() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vomlar-sites-'));
  const keyFile = path.join(dir, 'key.pem');
  const certFile = path.join(dir, 'cert.pem');
  execFileSync('openssl', [
    'req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
    '-keyout', keyFile, '-out', certFile, '-days', '2', '-subj', '/CN=vomlar.test',
    '-addext', 'subjectAltName=DNS:*.test',
  ], { stdio: 'ignore' });
  const tls = { key: fs.readFileSync(keyFile), cert: fs.readFileSync(certFile) };
  fs.rmSync(dir, { recursive: true, force: true });

  const routes = new Map();
  const server = https.createServer(tls, (req, res) => {
    const host = String(req.headers.host || '').replace(/:\d+$/, '');
    const url = new URL(req.url, `https://${host}`);
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const body = Buffer.concat(chunks).toString('utf8');
      const route = routes.get(`${host}${url.pathname}`) || routes.get(`*${url.pathname}`);
      if (route) return route({ req, res, url, host, body });
      if (url.pathname === '/nest') return sendNest(res, url, host);
      res.writeHead(404, { 'content-type': 'text/plain' });
      res.end('not found');
    });
  });
  const sendNest = (res, url, host) => {
    const frames = url.searchParams.getAll('c').map((c) => `<iframe src="${escapeAttr(c)}" width="320" height="200"></iframe>`);
    const canvas = url.searchParams.has('canvas') ? '<canvas width="320" height="180"></canvas>' : '';
    res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
    res.end(htmlPage({ title: host, body: `<p>${host}</p>${canvas}${frames.join('')}` }));
  };
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const port = server.address().port;
  useSitePort(port);

  const site = {
    port,
    origin: (host) => `https://${host}:${port}`,
    url: (host, pathname = '/') => `https://${host}:${port}${pathname}`,
    // A page at host+path; `html` is a string or a function of the request.
    page(host, pathname, html) {
      routes.set(`${host}${pathname}`, ({ res, url }) => {
        res.writeHead(200, { 'content-type': 'text/html; charset=utf-8', 'cache-control': 'no-store' });
        res.end(typeof html === 'function' ? html(url) : html);
      });
      return site.url(host, pathname);
    },
    route(host, pathname, handler) {
      routes.set(`${host}${pathname}`, handler);
    },
    // {host, canvas, frames: [...]} -> address of a page with that frame tree.
    tree(node) {
      const params = new URLSearchParams();
      for (const child of node.frames || []) params.append('c', site.tree(child));
      if (node.canvas) params.set('canvas', '1');
      const query = params.toString();
      return `${site.url(node.host, '/nest')}${query ? `?${query}` : ''}`;
    },
    close: () =>
      new Promise((resolve) => {
        server.closeAllConnections?.();
        server.close(() => resolve());
      }),
  };
  return site;
}
