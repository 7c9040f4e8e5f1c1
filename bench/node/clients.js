// Opens N WebSocket clients on a URL, counts the messages each receives for a while after the
// first sample, and prints {"clients":N,"received":[...]} as one line.
//   node clients.js URL N SECONDS
const WebSocket = require('ws');

const [url, n, seconds] = [process.argv[2], Number(process.argv[3]), Number(process.argv[4])];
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
    if (!started) {
      started = true;
      setTimeout(() => {
        console.log(JSON.stringify({ clients: n, open, received }));
        process.exit(0);
      }, (seconds + 2) * 1000);
    }
  });
  ws.on('error', (e) => { console.error(`client ${i}: ${e.message}`); process.exit(1); });
}
