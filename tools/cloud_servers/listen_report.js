// Loaded into every test server (node --require). A port chosen before the server starts may be
// taken by another process meanwhile, and a test then talks to a server it did not start. So the
// server's first TCP listen binds port 0 instead of the port on its command line, and once it
// listens it writes "<pid> <port>" into the file named by ZORV_LISTEN_REPORT (written aside and
// renamed, so a reader sees the whole line or nothing). The test reads the port from there and
// checks the pid against the process it started.
'use strict';

const fs = require('fs');
const net = require('net');

const report = process.env.ZORV_LISTEN_REPORT;
const listen = net.Server.prototype.listen;
let reported = false;

function onPortZero(args) {
  const first = args[0];
  if (typeof first === 'number' || (typeof first === 'string' && /^\d+$/.test(first))) {
    return [0, ...args.slice(1)];
  }
  if (first && typeof first === 'object' && !first.path && !first.fd && !first.handle &&
      !(first instanceof net.Server)) {
    return [{ ...first, port: 0 }, ...args.slice(1)];
  }
  return null;  // a pipe or an inherited handle: not a port
}

net.Server.prototype.listen = function (...args) {
  const changed = report && !reported ? onPortZero(args) : null;
  if (!changed) return listen.apply(this, args);
  reported = true;
  this.once('listening', () => {
    const temporary = `${report}.${process.pid}.tmp`;
    fs.writeFileSync(temporary, `${process.pid} ${this.address().port}\n`);
    fs.renameSync(temporary, report);
  });
  return listen.apply(this, changed);
};
