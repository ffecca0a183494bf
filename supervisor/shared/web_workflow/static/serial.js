// The serial console over the web socket at /ks/serial/: a small terminal
// that keeps the console's lines and the cursor, understands what the
// board writes (CR, LF, backspace, the line editor's ESC [ n D, ESC [ K,
// ESC [ 2K, ESC [ n G, ESC [ ; H and ESC [ 2 J, and the title sequence
// ESC ] 0 ; text ESC \), and sends what is typed: text as it is, Enter as
// CR, Backspace as 8, the arrows, Home, End and Delete as the line editor's
// sequences.
'use strict';
const term = document.getElementById('terminal');
const MAX_LINES = 2000;
let lines = [''];
let row = 0, col = 0;
let esc = null;          // the escape sequence being read, or null
let ws = null;
const decoder = new TextDecoder();

function setState(text) {
  document.getElementById('state').textContent = text;
}
function line() {
  while (lines.length <= row) lines.push('');
  return lines[row];
}
function put(ch) {
  let l = line();
  if (l.length < col) l += ' '.repeat(col - l.length);
  lines[row] = l.slice(0, col) + ch + l.slice(col + 1);
  col++;
}
function csi(params, final) {
  const n = parseInt(params, 10);
  switch (final) {
    case 'D': col = Math.max(0, col - (n || 1)); break;
    case 'C': col += n || 1; break;
    case 'G': col = Math.max(0, (n || 1) - 1); break;
    case 'K':
      if (n === 2) lines[row] = '';
      else if (n === 1) lines[row] = ' '.repeat(col) + line().slice(col);
      else lines[row] = line().slice(0, col);
      break;
    case 'H': row = Math.max(0, lines.length - 1); col = 0; break;
    case 'J': if (n === 2) { lines = ['']; row = 0; col = 0; } break;
    default: break;   // colours and the rest are not shown
  }
}
function write(text) {
  for (const ch of text) {
    if (esc !== null) {
      esc += ch;
      if (esc.startsWith(']')) {
        // OSC: ends with ESC \ or BEL
        if (esc.endsWith('\x1b\\') || ch === '\x07') {
          const body = esc.slice(1, ch === '\x07' ? -1 : -2);
          if (body.startsWith('0;')) document.title = body.slice(2);
          esc = null;
        }
      } else if (esc.startsWith('[')) {
        if (/[@-~]/.test(ch) && esc.length > 1) {
          csi(esc.slice(1, -1).replace(/^;/, ''), ch);
          esc = null;
        }
      } else {
        esc = null;   // a two-byte sequence: nothing to show
      }
      continue;
    }
    switch (ch) {
      case '\x1b': esc = ''; break;
      case '\r': col = 0; break;
      case '\n':
        row++;
        line();
        if (lines.length > MAX_LINES) { lines.splice(0, lines.length - MAX_LINES); row = lines.length - 1; }
        break;
      case '\b': col = Math.max(0, col - 1); break;
      case '\x07': break;
      default: if (ch >= ' ') put(ch); break;
    }
  }
  render();
}
function render() {
  const atBottom = term.scrollTop + term.clientHeight >= term.scrollHeight - 4;
  term.textContent = '';
  const before = lines.slice(0, row).join('\n') + (row > 0 ? '\n' : '');
  const l = line();
  const cur = document.createElement('span');
  cur.className = 'cursor';
  cur.textContent = col < l.length ? l[col] : ' ';
  term.append(before + l.slice(0, col), cur, l.slice(col + 1) + (row + 1 < lines.length ? '\n' : '') +
    lines.slice(row + 1).join('\n'));
  if (atBottom) term.scrollTop = term.scrollHeight;
}
function send(text) {
  if (ws && ws.readyState === WebSocket.OPEN) ws.send(text);
}

const KEYS = {
  Enter: '\r', Backspace: '\b', Tab: '\t', Escape: '\x1b', Delete: '\x1b[3~',
  ArrowUp: '\x1b[A', ArrowDown: '\x1b[B', ArrowRight: '\x1b[C', ArrowLeft: '\x1b[D', Home: '\x1b[H', End: '\x1b[F',
};
term.addEventListener('keydown', e => {
  let out = null;
  if (e.ctrlKey && !e.altKey && e.key.length === 1 && /[a-z]/i.test(e.key)) {
    out = String.fromCharCode(e.key.toUpperCase().charCodeAt(0) - 64);
  } else if (KEYS[e.key] !== undefined) {
    out = KEYS[e.key];
  } else if (e.key.length === 1 && !e.ctrlKey && !e.metaKey) {
    out = e.key;
  }
  if (out !== null) {
    e.preventDefault();
    send(out);
  }
});
term.addEventListener('paste', e => {
  e.preventDefault();
  send(e.clipboardData.getData('text').replace(/\r?\n/g, '\r'));
});
document.getElementById('ctrl-b').addEventListener('click', () => { send('\x02'); term.focus(); });
document.getElementById('ctrl-c').addEventListener('click', () => { send('\x03'); term.focus(); });
document.getElementById('ctrl-d').addEventListener('click', () => { send('\x04'); term.focus(); });
document.getElementById('clear').addEventListener('click', () => { lines = ['']; row = 0; col = 0; render(); term.focus(); });

function connect() {
  ws = new WebSocket((location.protocol === 'https:' ? 'wss://' : 'ws://') + location.host + '/ks/serial/');
  ws.binaryType = 'arraybuffer';
  ws.onopen = () => setState('connected');
  ws.onmessage = m => write(typeof m.data === 'string' ? m.data : decoder.decode(m.data, {stream: true}));
  ws.onclose = () => { setState('disconnected; reconnecting…'); setTimeout(connect, 2000); };
}
render();
connect();
term.focus();
