// Opens N WebSocket clients on a URL, counts the messages each receives for a while after the
// first sample, and prints {"clients":N,"received":[...]} as one line. With TEXTS, the first
// client's first 3000 sample texts are written there, one a line, to compare servers by.
//   node clients.js URL N SECONDS [TEXTS]
const fs = require('fs');
const WebSocket = require('ws');

const [url, n, seconds] = [process.argv[2], Number(process.argv[3]), Number(process.argv[4])];
const textsFile = process.argv[5];
const kept = [];
const received = new Array(n).fill(0);
let started = false;
let open = 0;

for (let i = 0; i < n; i++) {
  const ws = new WebSocket(url);
  ws.on('open', () => { open++; });
  ws.on('message', (data) => {
    const text = data.toString();
    if (text === 'hello!') return;
    JSON.parse(text); // what a Scratch extension does with every sample
    received[i]++;
    if (textsFile && i === 0 && kept.length < 3000) kept.push(text);
    if (!started) {
      started = true;
      setTimeout(() => {
        if (textsFile) fs.writeFileSync(textsFile, kept.join('\n') + '\n');
        console.log(JSON.stringify({ clients: n, open, received }));
        process.exit(0);
      }, (seconds + 2) * 1000);
    }
  });
  ws.on('error', (e) => { console.error(`client ${i}: ${e.message}`); process.exit(1); });
}
