// Parses the corpus that url_bench writes (one "input<TAB>base" per line, base
// possibly empty) with Node's built-in URL, the same way each round, and
// prints "round_ns <ns per parse>" for each round. Run by url_bench:
//   node node_url_bench.js CORPUS_FILE [ROUNDS]
'use strict';
const fs = require('fs');

const [file, roundsArg] = process.argv.slice(2);
const rounds = Math.max(1, parseInt(roundsArg || '10', 10));
const entries = fs.readFileSync(file, 'utf8').split('\n').filter((l) => l.length > 0).map((l) => {
  const tab = l.indexOf('\t');
  return [l.slice(0, tab), l.slice(tab + 1)];
});

let sink = 0;
function pass() {
  for (const [input, base] of entries) {
    sink += (base === '' ? new URL(input) : new URL(input, base)).href.length;
  }
  return entries.length;
}

for (let i = 0; i < 3; ++i) pass();  // warm-up, as on the C++ side
console.log(`node ${process.version}, ${entries.length} entries, ${rounds} rounds`);
for (let i = 0; i < rounds; ++i) {
  const start = process.hrtime.bigint();
  const n = pass();
  const end = process.hrtime.bigint();
  console.log(`round_ns ${(Number(end - start) / n).toFixed(1)}`);
}
if (sink === 42) console.log('');
