// Prints the parts of a multipart/form-data body as busboy, a parser that servers use, reads
// them: one JSON line, the parts in order, each file's bytes as their size and SHA-256.
//   node multipart-parts.mjs MODULES_DIR CONTENT_TYPE BODY_FILE
import { createHash } from 'node:crypto';
import { createReadStream } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';

const [modules, contentType, bodyFile] = process.argv.slice(2);
const busboy = createRequire(join(modules, 'index.js'))('busboy');

const parts = [];
const parser = busboy({ headers: { 'content-type': contentType }, preservePath: true });
parser.on('field', (name, value) => parts.push({ name, value }));
parser.on('file', (name, stream, info) => {
  const part = { name, fileName: info.filename, mimeType: info.mimeType, size: 0 };
  parts.push(part);
  const hash = createHash('sha256');
  stream.on('data', (chunk) => {
    part.size += chunk.length;
    hash.update(chunk);
  });
  stream.on('end', () => {
    part.sha256 = hash.digest('hex');
  });
});
parser.on('close', () => console.log(JSON.stringify(parts)));
parser.on('error', (error) => {
  console.error(`busboy: ${error.message}`);
  process.exit(1);
});
createReadStream(bodyFile).pipe(parser);
