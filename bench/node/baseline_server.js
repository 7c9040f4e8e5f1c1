// The baseline: a broadcast server of the ws package sending the same JSON texts as the app, at
// the same rate, to every client of /tav. Prints its CPU per sample like bench_sample_path.
//   node baseline_server.js PORT CLIENTS RATE SECONDS [plain|tuned]
// plain: ws.send(text) per client, as the package's broadcast example does.
// tuned: each message framed once into one Buffer shared by every client, and every client's
// socket corked for the whole event-loop tick, so that a tick's frames leave in one write.
const { WebSocketServer, Sender } = require('ws');

const [port, clients, rate, seconds] = process.argv.slice(2, 6).map(Number);
const variant = process.argv[6] || 'plain';
if (variant !== 'plain' && variant !== 'tuned') {
  console.error(`unknown variant ${variant}: plain or tuned`);
  process.exit(2);
}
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

// One unmasked text frame, header and payload in one Buffer.
function frame(text) {
  return Buffer.concat(Sender.frame(Buffer.from(text), { fin: true, opcode: 1, mask: false, readOnly: true, rsv1: false }));
}

function sendPlain(text) {
  for (const client of wss.clients) client.send(text);
}

let corked = null;
function sendTuned(text) {
  const bytes = frame(text);
  if (!corked) {
    corked = [...wss.clients].map((client) => client._socket);
    for (const socket of corked) socket.cork();
    process.nextTick(() => {
      for (const socket of corked) socket.uncork();
      corked = null;
    });
  }
  for (const socket of corked) socket.write(bytes);
}

const send = variant === 'tuned' ? sendTuned : sendPlain;

wss.on('connection', (ws) => {
  ws.send('hello!');
  if (wss.clients.size < clients) return;
  const total = Math.round(rate * seconds);
  const cpuAtStart = process.cpuUsage();
  const start = process.hrtime.bigint();
  let sent = 0;
  const timer = setInterval(() => {
    const due = Math.min(total, Math.floor(Number(process.hrtime.bigint() - start) / 1e9 * rate));
    for (; sent < due; sent++) send(sample(sent));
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
