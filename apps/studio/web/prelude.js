const KEY = new URLSearchParams(location.search).get('key') || '';
function q(p) { return p + (p.includes('?') ? '&' : '?') + 'key=' + encodeURIComponent(KEY); }
function api(f, i, v) {
  let p = '/api?Function=' + encodeURIComponent(f);
  if (i) p += '&Input=' + i;
  if (v !== undefined && v !== null && v !== '') p += '&Value=' + encodeURIComponent(v);
  fetch(q(p)).catch(() => {});
}
