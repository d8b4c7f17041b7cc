// Loaded into the S3 test server (node --require) so that a copy replaces its destination in one
// step, as S3 does. The server's own copy deletes the destination's files and writes them anew,
// so a request that meets it half-way finds no object or part of one; writers that copy the same
// bytes onto one key at once (as readers finishing a commit may) then make readers fail in a way
// S3 never would. Here each file is copied aside and renamed over its destination.
'use strict';

const crypto = require('crypto');
const fs = require('fs').promises;
const path = require('path');

const FilesystemStore = require(path.join(__dirname, 'node_modules/s3rver/lib/stores/filesystem.js'));

const serverCopy = FilesystemStore.prototype.copyObject;
const resources = ['metadata.json', 'object.md5', 'object'];  // the object last: it marks presence

FilesystemStore.prototype.copyObject = async function copyObject(
  srcBucket, srcKey, destBucket, destKey, replacementMetadata) {
  const from = resources.map(r => this.getResourcePath(srcBucket, srcKey, r));
  const to = resources.map(r => this.getResourcePath(destBucket, destKey, r));
  if (replacementMetadata || from[2] === to[2]) {
    return serverCopy.call(this, srcBucket, srcKey, destBucket, destKey, replacementMetadata);
  }
  // Beside the store's folder, on the same file system, where no listing looks.
  const aside = this.rootDirectory.replace(/\/+$/, '') + '.copies';
  await fs.mkdir(aside, { recursive: true });
  await fs.mkdir(path.dirname(to[2]), { recursive: true });
  const tag = crypto.randomBytes(8).toString('hex');
  const temporary = resources.map(r => path.join(aside, `${tag}.${r}`));
  await Promise.all(from.map((file, i) => fs.copyFile(file, temporary[i])));
  for (let i = 0; i < resources.length; ++i) await fs.rename(temporary[i], to[i]);
  return this.getMetadata(destBucket, destKey);
};

// Conditional puts, which the server ignores, come with the same preload.
require('./conditional_put.js');
