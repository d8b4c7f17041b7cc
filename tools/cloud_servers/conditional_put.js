// Loaded into the S3 test server with atomic_copy.js: a PUT with "If-None-Match: *" writes only
// when no object is at its key and otherwise answers 412 PreconditionFailed, as S3's conditional
// writes do. The server itself ignores the header. Conditional puts of one key are taken one
// after another, so of several racing for a key exactly one writes.
'use strict';

const path = require('path');

const objects = require(path.join(__dirname, 'node_modules/s3rver/lib/controllers/object.js'));
const S3Error = require(path.join(__dirname, 'node_modules/s3rver/lib/models/error.js'));

const serverPut = objects.putObject;
const queues = new Map();  // "<bucket>/<key>" -> the promise the next conditional put waits for

objects.putObject = async function putObject(ctx) {
  if (ctx.headers['if-none-match'] !== '*') return serverPut(ctx);
  const name = `${ctx.params.bucket}/${ctx.params.key}`;
  const before = queues.get(name) || Promise.resolve();
  let release;
  const done = new Promise(resolve => { release = resolve; });
  queues.set(name, done);
  await before;
  try {
    if (await ctx.store.existsObject(ctx.params.bucket, ctx.params.key)) {
      throw new S3Error('PreconditionFailed',
                        'At least one of the pre-conditions you specified did not hold',
                        { Condition: 'If-None-Match' });
    }
    return await serverPut(ctx);
  } finally {
    release();
    if (queues.get(name) === done) queues.delete(name);
  }
};
