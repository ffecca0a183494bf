// The welcome page: what /ks/version.json and /ks/devices.json say.
'use strict';
function show(id, text) {
  const el = document.getElementById(id);
  el.textContent = text;
  el.classList.remove('muted');
}
fetch('/ks/version.json').then(r => r.json()).then(v => {
  show('version', v.version + (v.build_date ? ' (' + v.build_date + ')' : ''));
  show('board', v.board_id + ' · ' + v.mcu_name);
  show('hostname', v.hostname || '(none)');
  show('ip', v.ip + (v.port !== 80 ? ':' + v.port : ''));
}).catch(() => show('version', 'unavailable'));
fetch('/ks/devices.json').then(r => r.json()).then(d => {
  const list = document.getElementById('devices');
  list.textContent = '';
  if (d.total === 0) {
    const li = document.createElement('li');
    li.textContent = 'none found';
    li.className = 'muted';
    list.appendChild(li);
  }
  for (const dev of d.devices) {
    const li = document.createElement('li');
    const a = document.createElement('a');
    a.href = 'http://' + dev.ip + (dev.port && dev.port !== 80 ? ':' + dev.port : '') + '/';
    a.textContent = dev.instance_name || dev.hostname || dev.ip;
    li.appendChild(a);
    list.appendChild(li);
  }
}).catch(() => {});
