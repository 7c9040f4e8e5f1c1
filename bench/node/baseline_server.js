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

// A number as the app writes it: the shortest text that reads back as the same double, fixed or
// scientific notation whichever is shorter (fixed on a tie; exponents of at least two digits),
// with ".0" added to a whole number.
function number(v) {
  const [mantissa, exponentText] = v.toExponential().split('e');
  const exponent = Number(exponentText);
  const sign = mantissa.startsWith('-') ? '-' : '';
  const digits = mantissa.replace(/[-.]/g, '');
  const scientific = mantissa + 'e' + (exponent < 0 ? '-' : '+') + String(Math.abs(exponent)).padStart(2, '0');
  let fixed;
  if (exponent < 0) fixed = '0.' + '0'.repeat(-exponent - 1) + digits;
  else if (digits.length <= exponent + 1) fixed = digits + '0'.repeat(exponent + 1 - digits.length);
  else fixed = digits.slice(0, exponent + 1) + '.' + digits.slice(exponent + 1);
  const text = (sign + fixed).length <= scientific.length ? sign + fixed : scientific;
  return /[.e]/.test(text) ? text : text + '.0';
}

function triple(values) { return '[' + values.map(number).join(',') + ']'; }

function sample(n) {
  const value = word(n) + word(n * 7) + '400000100020003' + (n >>> 0).toString(16).padStart(8, '0').toUpperCase();
  const acc = [0, 4, 8].map((i) => signed(value.substr(i, 4)) * 2 / 32768);
  const gyr = [12, 16, 20].map((i) => signed(value.substr(i, 4)) * 250 / 32768);
  const trigger = acc[0] * acc[0] + acc[1] * acc[1] + acc[2] * acc[2] > 2.5;
  return `{"deviceId":"Tavolin-hid","value":"${value}","name":"Tavolin - USB Device (4D9:B564)",` +
         `"acc":${triple(acc)},"gyr":${triple(gyr)},"trigger":${trigger}}`;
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
