document.getElementById('b-cut').onclick = () => api('Cut');
document.getElementById('b-auto').onclick = () => api('Fade');
document.getElementById('b-ftb').onclick = () => api('FadeToBlack');
document.getElementById('b-rec').onclick = () => api('StartStopRecording');
document.getElementById('b-stream').onclick = () => api('StartStopStreaming');

function button(label, cls, onclick) {
  const b = document.createElement('button');
  b.textContent = label;
  if (cls) b.className = cls;
  b.onclick = onclick;
  return b;
}

async function tick() {
  document.getElementById('pgm').src = q('/snapshot/program.jpg?t=' + Date.now());
  let s;
  try {
    const r = await fetch(q('/api/state'));
    if (!r.ok) return;
    s = await r.json();
  } catch (e) {
    return;
  }
  const grid = document.getElementById('inputs');
  grid.replaceChildren();
  (s.inputs || []).forEach((i, n) => {
    const tile = document.createElement('div');
    tile.className = 'tile' + (i.id === s.program ? ' live' : i.id === s.preview ? ' prev' : '');
    const img = document.createElement('img');
    img.src = q('/snapshot/input/' + i.id + '.jpg?t=' + Date.now());
    img.alt = '';
    const name = document.createElement('div');
    name.className = 'n';
    name.textContent = (n + 1) + ' · ' + i.name;
    const row = document.createElement('div');
    row.className = 'row';
    row.append(button(LABELS.preview, '', () => api('PreviewInput', n + 1)),
               button(LABELS.live, 'r', () => api('CutDirect', n + 1)));
    for (let o = 1; o <= 4; o++) {
      const on = (s.overlays || [])[o - 1] === i.id;
      row.append(button(String(o), on ? 'on' : '', () => api('OverlayInput', n + 1, o)));
    }
    tile.append(img, name, row);
    grid.append(tile);
  });
  const st = document.getElementById('stingers');
  st.replaceChildren();
  (s.stingers || []).forEach((has, k) => {
    if (has) st.append(button('S' + (k + 1), '', () => api('Stinger', null, k + 1)));
  });
}
tick();
setInterval(tick, 1000);
