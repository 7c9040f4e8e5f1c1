// N WebSocket clients of the app. Each sample carries its device's sequence number (value
// characters 24-31) and the simulator's sending time in microseconds (characters 32-47).
// After SECONDS from the first sample, prints samples received, samples lost (gaps in the
// sequence numbers per client and device) and latency median and p99 in milliseconds.
//   node device_clients.js URL N SECONDS
const WebSocket = require('ws');

const [url, n, seconds] = [process.argv[2], Number(process.argv[3]), Number(process.argv[4])];
const latencies = [];
let received = 0;
let lost = 0;
let started = false;
const expected = Array.from({ length: n }, () => new Map());

function nowMicros() { return (performance.timeOrigin + performance.now()) * 1000; }

for (let i = 0; i < n; i++) {
  const ws = new WebSocket(url);
  ws.on('message', (data) => {
    const text = data.toString();
    if (text === 'hello!') return;
    const sample = JSON.parse(text);
    const seq = parseInt(sample.value.substr(24, 8), 16);
    const sentAt = Number(BigInt('0x' + sample.value.substr(32, 16)));
    if (!started) {
      started = true;
      setTimeout(report, seconds * 1000);
    }
    const next = expected[i].get(sample.deviceId);
    if (next !== undefined && seq > next) lost += seq - next;
    expected[i].set(sample.deviceId, seq + 1);
    received++;
    if (received % 7 === 0) latencies.push((nowMicros() - sentAt) / 1000);
  });
  ws.on('error', (e) => { console.error(e.message); process.exit(1); });
}

function report() {
  latencies.sort((a, b) => a - b);
  const at = (q) => latencies[Math.min(latencies.length - 1, Math.floor(q * latencies.length))];
  console.log(JSON.stringify({ clients: n, received, lost, latencyMedianMs: +at(0.5).toFixed(2),
                               latencyP99Ms: +at(0.99).toFixed(2) }));
  process.exit(0);
}
