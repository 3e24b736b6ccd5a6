const v = document.getElementById('v');
const src = q('/livelan/live.m3u8');
if (v.canPlayType('application/vnd.apple.mpegurl')) {
  v.src = src;
} else {
  const s = document.createElement('script');
  s.src = '/hls.min.js';
  s.onload = () => {
    const h = new Hls();
    h.loadSource(src);
    h.attachMedia(v);
  };
  document.head.append(s);
}
