// N WebSocket clients of bench_device_path. Each sample carries its device's sequence number
// (value characters 24-31) and the simulator's sending time, microseconds of the monotonic clock
// (characters 32-47). The clients stay until the app closes the connections, then read the app's
// stamps file (the sequence numbers at which the measured streaming began and ended, and when the
// transport handed every 7th sample to the app) and print one line of JSON:
//  - streaming: samples received and lost (gaps in the sequence numbers per client and device)
//    from the moment every device streams at its configured rate until the end;
//  - setUp: the same before that moment, from each client's first sample of the device;
//  - latency (milliseconds, median and p99, every 7th sample of the streaming): from the
//    simulator's send to the client (total), to the transport's hand-over (beforeApp), and from
//    that hand-over to the client (addedByApp).
//   node device_clients.js URL N STAMPS_FILE
const fs = require('fs');
const WebSocket = require('ws');

const [url, n, stampsFile] = [process.argv[2], Number(process.argv[3]), process.argv[4]];
const kLatencyEvery = 7;

function nowMicros() { return Number(process.hrtime.bigint() / 1000n); }

// Per client, per device: which sequence numbers arrived.
const seen = Array.from({ length: n }, () => new Map());
// Per device: sequence number -> [simulator's send, client receipts...], every 7th sample.
const timings = new Map();
let closed = 0;

function mark(flags, deviceId, seq) {
  let entry = flags.get(deviceId);
  if (!entry) flags.set(deviceId, entry = { first: seq, bits: new Uint8Array(65536) });
  while (seq >= entry.bits.length) {
    const grown = new Uint8Array(entry.bits.length * 2);
    grown.set(entry.bits);
    entry.bits = grown;
  }
  entry.bits[seq] = 1;
  if (seq < entry.first) entry.first = seq;
}

for (let i = 0; i < n; i++) {
  const ws = new WebSocket(url);
  ws.on('message', (data) => {
    const at = nowMicros();
    const text = data.toString();
    if (text === 'hello!') return;
    const sample = JSON.parse(text);
    const seq = parseInt(sample.value.substr(24, 8), 16);
    mark(seen[i], sample.deviceId, seq);
    if (seq % kLatencyEvery !== 0) return;
    let byDevice = timings.get(sample.deviceId);
    if (!byDevice) timings.set(sample.deviceId, byDevice = new Map());
    let times = byDevice.get(seq);
    if (!times) byDevice.set(seq, times = [Number(BigInt('0x' + sample.value.substr(32, 16)))]);
    times.push(at);
  });
  ws.on('error', (e) => { console.error(`client ${i}: ${e.message}`); process.exit(1); });
  ws.on('close', () => { if (++closed === n) report(); });
}

function count(entry, from, to) {
  let received = 0;
  for (let seq = Math.max(from, 0); seq < to; seq++) if (seq < entry.bits.length && entry.bits[seq]) received++;
  return received;
}

function quantiles(values) {
  values.sort((a, b) => a - b);
  const at = (q) => values[Math.min(values.length - 1, Math.floor(q * values.length))] / 1000;
  return { medianMs: +at(0.5).toFixed(3), p99Ms: +at(0.99).toFixed(3), samples: values.length };
}

function report() {
  let stamps;
  try {
    stamps = JSON.parse(fs.readFileSync(stampsFile, 'utf8'));
  } catch (e) {
    console.error(`no stamps from the app (${e.message})`);
    process.exit(1);
  }
  const streaming = { received: 0, lost: 0 };
  const setUp = { received: 0, lost: 0 };
  for (const flags of seen) {
    for (const [deviceId, { startSeq, endSeq }] of Object.entries(stamps)) {
      const entry = flags.get(deviceId);
      if (!entry) { streaming.lost += endSeq - startSeq; continue; }
      const inWindow = count(entry, startSeq, endSeq);
      streaming.received += inWindow;
      streaming.lost += endSeq - startSeq - inWindow;
      const before = count(entry, entry.first, startSeq);
      setUp.received += before;
      setUp.lost += Math.max(0, startSeq - entry.first) - before;
    }
  }
  const total = [];
  const beforeApp = [];
  const addedByApp = [];
  for (const [deviceId, { startSeq, endSeq, receipts }] of Object.entries(stamps)) {
    const byDevice = timings.get(deviceId) || new Map();
    for (const [seq, handedOver] of receipts) {
      if (seq < startSeq || seq >= endSeq) continue;
      const times = byDevice.get(seq);
      if (!times) continue;
      const [sent, ...arrivals] = times;
      beforeApp.push(handedOver - sent);
      for (const arrival of arrivals) {
        total.push(arrival - sent);
        addedByApp.push(arrival - handedOver);
      }
    }
  }
  console.log(JSON.stringify({
    clients: n, streaming, setUp,
    latency: { total: quantiles(total), beforeApp: quantiles(beforeApp), addedByApp: quantiles(addedByApp) },
  }));
  process.exit(0);
}
