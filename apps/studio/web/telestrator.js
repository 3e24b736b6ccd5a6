let colour = '#e0303a', width = 0.012, points = [];
const pgm = document.getElementById('pgm');
const c = document.getElementById('c');
const g = c.getContext('2d');
function reload() { pgm.src = q('/snapshot/program.jpg?t=' + Date.now()); }
reload();
setInterval(reload, 500);
document.querySelectorAll('button.colour').forEach(b => b.onclick = () => { colour = b.dataset.c; });
document.querySelectorAll('button.size').forEach(b => b.onclick = () => { width = parseFloat(b.dataset.w); });
document.getElementById('clear').onclick = () => fetch(q('/api/draw/clear'), {method: 'POST'}).catch(() => {});
function at(e) {
  const r = c.getBoundingClientRect();
  return [(e.clientX - r.left) / r.width, (e.clientY - r.top) / r.height];
}
c.addEventListener('pointerdown', e => { c.setPointerCapture(e.pointerId); points = [at(e)]; });
c.addEventListener('pointermove', e => {
  if (!points.length) return;
  points.push(at(e));
  c.width = c.clientWidth;
  c.height = c.clientHeight;
  g.strokeStyle = colour;
  g.lineWidth = width * c.height;
  g.lineCap = 'round';
  g.lineJoin = 'round';
  g.beginPath();
  points.forEach(([x, y], k) => (k ? g.lineTo : g.moveTo).call(g, x * c.width, y * c.height));
  g.stroke();
});
c.addEventListener('pointerup', () => {
  if (!points.length) return;
  const h = colour.slice(1);
  const rgb = [0, 2, 4].map(k => parseInt(h.slice(k, k + 2), 16));
  fetch(q('/api/draw'), {
    method: 'POST',
    headers: {'content-type': 'application/json'},
    body: JSON.stringify({points, color: [...rgb, 255], width}),
  }).catch(() => {});
  points = [];
  g.clearRect(0, 0, c.width, c.height);
});
