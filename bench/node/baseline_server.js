// The baseline: a broadcast server of the ws package sending the same JSON texts as the app, at
// the same rate, to every client of /tav. Prints its CPU per sample like bench_sample_path.
//   node baseline_server.js PORT CLIENTS RATE SECONDS
const { WebSocketServer } = require('ws');

const [port, clients, rate, seconds] = process.argv.slice(2).map(Number);
const wss = new WebSocketServer({ host: '127.0.0.1', port, path: '/tav' });

function word(n) { return (n & 0xffff).toString(16).padStart(4, '0').toUpperCase(); }
function signed(hex) { const v = parseInt(hex, 16); return v >= 0x8000 ? v - 0x10000 : v; }

function sample(n) {
  const value = word(n) + word(n * 7) + '400000100020003' + (n >>> 0).toString(16).padStart(8, '0').toUpperCase();
  const acc = [0, 4, 8].map((i) => signed(value.substr(i, 4)) * 2 / 32768);
  const gyr = [12, 16, 20].map((i) => signed(value.substr(i, 4)) * 250 / 32768);
  return JSON.stringify({
    deviceId: 'Tavolin-hid', value, name: 'Tavolin - USB Device (4D9:B564)', acc, gyr,
    trigger: acc[0] * acc[0] + acc[1] * acc[1] + acc[2] * acc[2] > 2.5,
  });
}

wss.on('connection', (ws) => {
  ws.send('hello!');
  if (wss.clients.size < clients) return;
  const total = Math.round(rate * seconds);
  const cpuAtStart = process.cpuUsage();
  const start = process.hrtime.bigint();
  let sent = 0;
  const timer = setInterval(() => {
    const due = Math.min(total, Math.floor(Number(process.hrtime.bigint() - start) / 1e9 * rate));
    for (; sent < due; sent++) {
      const text = sample(sent);
      for (const client of wss.clients) client.send(text);
    }
    if (sent >= total) {
      clearInterval(timer);
      setTimeout(() => {
        const cpu = process.cpuUsage(cpuAtStart);
        const cpuSeconds = (cpu.user + cpu.system) / 1e6;
        console.log(JSON.stringify({ samples: sent, cpuSeconds, cpuMicrosPerSample: cpuSeconds / sent * 1e6 }));
        process.exit(0);
      }, 500);
    }
  }, 1);
});
