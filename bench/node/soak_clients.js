// N WebSocket clients of the app for a soak. Each sample carries its device's sequence number
// (value characters 24-31); a gap in it, per client and device, counts as lost samples. Every
// INTERVAL seconds, and once more on SIGTERM, prints one JSON line with the totals so far.
//   node soak_clients.js URL N INTERVAL
const WebSocket = require('ws');

const [url, n, interval] = [process.argv[2], Number(process.argv[3]), Number(process.argv[4])];
let received = 0;
let lost = 0;
let closed = 0;
const expected = Array.from({ length: n }, () => new Map());

for (let i = 0; i < n; i++) {
  const ws = new WebSocket(url);
  ws.on('message', (data) => {
    const text = data.toString();
    if (text === 'hello!') return;
    const sample = JSON.parse(text);
    const seq = parseInt(sample.value.substr(24, 8), 16);
    const next = expected[i].get(sample.deviceId);
    if (next !== undefined && seq > next) lost += seq - next;
    expected[i].set(sample.deviceId, seq + 1);
    received++;
  });
  ws.on('close', () => { closed++; });
  ws.on('error', (e) => { console.error(e.message); process.exit(1); });
}

function report() { console.log(JSON.stringify({ received, lost, closed })); }
setInterval(report, interval * 1000);
process.on('SIGTERM', () => { report(); process.exit(0); });
