// The offline editor: loads a file of the drive with GET and saves it with
// PUT (the Save button or Ctrl-S). The file is the page's hash: /edit/#/code.py.
'use strict';
const pathBox = document.getElementById('path');
const code = document.getElementById('code');
function url(path) {
  return '/fs' + path.split('/').map(encodeURIComponent).join('/');
}
function status(text) {
  document.getElementById('status').textContent = text;
}
async function load() {
  const path = pathBox.value;
  const r = await fetch(url(path), {credentials: 'include', cache: 'no-store'});
  if (r.status === 404) {
    code.value = '';
    status(path + ' is new');
    return;
  }
  if (!r.ok) {
    status('Loading failed: ' + r.status);
    return;
  }
  code.value = await r.text();
  status('Loaded ' + path);
}
async function save() {
  const path = pathBox.value;
  status('Saving…');
  const r = await fetch(url(path), {method: 'PUT', body: code.value, credentials: 'include',
    headers: {'X-Timestamp': String(Date.now()), 'Content-Type': 'text/plain'}});
  if (r.ok) {
    status('Saved ' + path);
  } else {
    status('Saving failed: ' + r.status + ' ' + (await r.text()).trim());
  }
}
document.getElementById('load').addEventListener('click', load);
document.getElementById('save').addEventListener('click', save);
document.addEventListener('keydown', e => {
  if ((e.ctrlKey || e.metaKey) && e.key === 's') {
    e.preventDefault();
    save();
  }
});
// Tab inserts four spaces instead of leaving the text box.
code.addEventListener('keydown', e => {
  if (e.key === 'Tab' && !e.ctrlKey && !e.altKey) {
    e.preventDefault();
    code.setRangeText('    ', code.selectionStart, code.selectionEnd, 'end');
  }
});
if (location.hash.length > 1) pathBox.value = decodeURIComponent(location.hash.slice(1));
window.addEventListener('hashchange', () => { pathBox.value = decodeURIComponent(location.hash.slice(1)); load(); });
load();
