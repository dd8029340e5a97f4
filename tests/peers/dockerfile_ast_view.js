#!/usr/bin/env node
// Prints how the dockerfile-ast parser sees Dockerfiles, as JSON, for the
// converter's side-by-side check:
//   node dockerfile_ast_view.js --out view.json a.Dockerfile b.Dockerfile ...
// Output: { "<file name>": { "directives": <number of parser directives>,
//   "instructions": [ { "keyword": "RUN", "start": 3, "end": 5, "text": "..." } ] } }
// Line numbers are 1-based; "text" is the instruction's source text from its
// first to its last character, line breaks included.
'use strict';
const fs = require('fs');
const path = require('path');
const { DockerfileParser } = require('dockerfile-ast');

function textOf(lines, range) {
  const { start, end } = range;
  if (start.line === end.line) return lines[start.line].substring(start.character, end.character);
  const parts = [lines[start.line].substring(start.character)];
  for (let l = start.line + 1; l < end.line; l++) parts.push(lines[l]);
  parts.push(lines[end.line].substring(0, end.character));
  return parts.join('\n');
}

function view(content) {
  const lines = content.split(/\r?\n/);
  const dockerfile = DockerfileParser.parse(content);
  const instructions = dockerfile.getInstructions().map((ins) => {
    const range = ins.getRange();
    return {
      keyword: ins.getKeyword().toUpperCase(),
      start: range.start.line + 1,
      end: range.end.line + 1,
      text: textOf(lines, range),
    };
  });
  return { directives: dockerfile.getDirectives().length, instructions };
}

const args = process.argv.slice(2);
const outAt = args.indexOf('--out');
if (outAt < 0 || outAt + 1 >= args.length) {
  console.error('usage: dockerfile_ast_view.js --out FILE DOCKERFILE...');
  process.exit(2);
}
const out = args[outAt + 1];
const files = args.filter((_, i) => i !== outAt && i !== outAt + 1);
const result = {};
for (const file of files) {
  result[path.basename(file)] = view(fs.readFileSync(file, 'utf8'));
}
fs.mkdirSync(path.dirname(out), { recursive: true });
fs.writeFileSync(out, JSON.stringify(result, null, 1) + '\n');
