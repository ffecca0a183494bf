// The file browser: lists a directory of the drive through the JSON API
// (GET /fs/DIR/ with Accept: application/json) and changes it with PUT,
// MOVE and DELETE. The directory shown is the page's hash: /fs/#/lib/.
'use strict';
let writable = false;

function dir() {
  let d = decodeURIComponent(location.hash.slice(1)) || '/';
  if (!d.startsWith('/')) d = '/' + d;
  if (!d.endsWith('/')) d += '/';
  return d;
}
// The URL of a path on the drive, each name percent-encoded.
function url(path) {
  return '/fs' + path.split('/').map(encodeURIComponent).join('/');
}
function status(text) {
  document.getElementById('status').textContent = text;
}
async function check(response, what) {
  if (response.ok) return true;
  const body = (await response.text()).trim();
  status(what + ' failed: ' + response.status + (body ? ' ' + body : ''));
  return false;
}

function cell(row, text, cls) {
  const td = document.createElement('td');
  if (cls) td.className = cls;
  if (text instanceof Node) td.appendChild(text); else td.textContent = text;
  row.appendChild(td);
  return td;
}
function button(text, action) {
  const b = document.createElement('button');
  b.textContent = text;
  b.disabled = !writable;
  b.addEventListener('click', action);
  return b;
}

async function refresh() {
  const d = dir();
  document.getElementById('path').textContent = d;
  const r = await fetch(url(d), {headers: {'Accept': 'application/json'}, credentials: 'include', cache: 'no-store'});
  if (!await check(r, 'Listing ' + d)) return;
  const listing = await r.json();
  writable = listing.writable;
  document.getElementById('readonly').classList.toggle('hidden', writable);
  for (const id of ['upload', 'upload-folder', 'mkdir']) document.getElementById(id).disabled = !writable;
  const kb = n => Math.round(n * listing.block_size / 1024);
  document.getElementById('usage').textContent =
    kb(listing.total - listing.free) + ' kB used of ' + kb(listing.total) + ' kB';
  const rows = document.getElementById('files');
  rows.textContent = '';
  if (d !== '/') {
    const row = rows.insertRow();
    const up = document.createElement('a');
    up.href = '#' + d.replace(/[^/]+\/$/, '');
    up.textContent = '..';
    cell(row, up);
    cell(row, ''); cell(row, ''); cell(row, '');
  }
  listing.files.sort((a, b) => (b.directory - a.directory) || a.name.localeCompare(b.name));
  for (const f of listing.files) {
    const path = d + f.name + (f.directory ? '/' : '');
    const row = rows.insertRow();
    const link = document.createElement('a');
    link.textContent = f.name + (f.directory ? '/' : '');
    link.href = f.directory ? '#' + path : url(path);
    cell(row, link);
    cell(row, f.directory ? '' : f.file_size, 'size');
    cell(row, new Date(f.modified_ns / 1e6).toLocaleString());
    const actions = cell(row, '');
    if (!f.directory) {
      const edit = document.createElement('a');
      edit.href = '/edit/#' + path;
      edit.textContent = 'edit';
      actions.appendChild(edit);
      actions.append(' ');
    }
    actions.appendChild(button('rename', () => rename(path, f.name)));
    actions.append(' ');
    actions.appendChild(button('delete', () => remove(path)));
  }
}

async function rename(path, name) {
  const to = prompt('New name for ' + name, name);
  if (!to || to === name) return;
  const dest = dir() + to + (path.endsWith('/') ? '/' : '');
  const r = await fetch(url(path), {method: 'MOVE', headers: {'X-Destination': url(dest)}, credentials: 'include'});
  if (await check(r, 'Renaming')) refresh();
}
async function remove(path) {
  if (!confirm('Delete ' + path + '?')) return;
  const r = await fetch(url(path), {method: 'DELETE', credentials: 'include'});
  if (await check(r, 'Deleting')) refresh();
}
async function mkdir(path, stamp) {
  const r = await fetch(url(path), {method: 'PUT', headers: {'X-Timestamp': String(stamp)}, credentials: 'include'});
  return check(r, 'Making ' + path);
}
async function upload(files) {
  const made = new Set();
  let n = 0;
  for (const file of files) {
    const rel = file.webkitRelativePath || file.name;
    const parts = rel.split('/');
    let parent = dir();
    for (const p of parts.slice(0, -1)) {
      parent += p + '/';
      if (!made.has(parent)) {
        if (!await mkdir(parent, file.lastModified)) return;
        made.add(parent);
      }
    }
    status('Uploading ' + rel + ' (' + (++n) + ' of ' + files.length + ')');
    const r = await fetch(url(dir() + rel), {method: 'PUT', body: file, credentials: 'include',
      headers: {'X-Timestamp': String(file.lastModified)}});
    if (!await check(r, 'Uploading ' + rel)) return;
  }
  status(n + ' uploaded');
  refresh();
}

document.getElementById('upload').addEventListener('change', e => upload([...e.target.files]));
document.getElementById('upload-folder').addEventListener('change', e => upload([...e.target.files]));
document.getElementById('mkdir').addEventListener('click', async () => {
  const name = prompt('Name of the new folder');
  if (name && await mkdir(dir() + name + '/', Date.now())) refresh();
});
window.addEventListener('hashchange', refresh);
refresh();
