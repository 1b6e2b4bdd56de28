// The frame viewer. frames.json lists the frames of this folder; frame N is
// the pyramid NNNNNN.dzi, whose pixel (0, 0) shows mosaic-plane point
// (x, y) of its entry. Every frame is placed in one viewport at its
// mosaic-plane position, so the view (zoom and centre) stays on the same
// mosaic-plane point when the frame changes, whatever the canvas origins.
(function () {
  'use strict';

  const kDefaultRate = 1.25;        // frames per second, the sensor's
  // How often frames.json is read again: ?refresh=SECONDS, else 10 s.
  const kRefreshMs = 1000 * (parseFloat(new URLSearchParams(location.search).get('refresh')) || 10);

  const el = (id) => document.getElementById(id);
  const slider = el('slider'), label = el('frame-label'), notice = el('notice');
  const position = el('position'), playButton = el('play'), rateInput = el('rate');

  const viewer = OpenSeadragon({
    id: 'viewer',
    prefixUrl: '',
    showNavigationControl: false,
    drawer: 'canvas',
    crossOriginPolicy: false,
    visibilityRatio: 0,
    constrainDuringPan: false,
    maxZoomPixelRatio: 16,
    minZoomImageRatio: 0.2,
    animationTime: 0.6,
    immediateRender: false,
    gestureSettingsTouch: { pinchRotate: false },
  });

  const state = {
    frames: new Map(),   // frame number -> entry of frames.json
    first: 0,
    last: -1,
    frame: null,         // frame asked for
    shown: null,         // frame whose tiles are on screen, fully loaded
    ready: false,        // the asked frame is drawn or its notice shown
    playing: false,
    timer: null,
    token: 0,            // the latest load; older loads are dropped
  };
  // Viewport point v shows mosaic-plane point origin + v * unit; set once
  // from the first frame seen.
  let origin = null, unit = 1;

  const pad = (n) => String(n).padStart(6, '0');
  const worldToViewport = (x, y) =>
    new OpenSeadragon.Point((x - origin.x) / unit, (y - origin.y) / unit);
  const viewportToWorld = (p) => ({ x: origin.x + p.x * unit, y: origin.y + p.y * unit });

  function showNotice(text) {
    notice.textContent = text;
    notice.hidden = !text;
  }

  function items() {
    const list = [];
    for (let i = 0; i < viewer.world.getItemCount(); i++) list.push(viewer.world.getItemAt(i));
    return list;
  }

  function setLabel() {
    const count = state.last >= state.first ? state.last - state.first + 1 : 0;
    label.textContent = state.frame === null ? 'Frame -'
      : 'Frame ' + state.frame + (count ? ' (' + (state.frame - state.first + 1) + ' of ' + count + ')' : '');
  }

  function showFrame(n) {
    n = Math.max(state.first, Math.min(state.last, n));
    state.frame = n;
    state.ready = false;
    slider.value = n;
    setLabel();
    const token = ++state.token;
    const entry = state.frames.get(n);
    if (!entry) {
      items().forEach((item) => item.setOpacity(0));
      state.shown = null;
      showNotice('Frame ' + n + ' has no tiles in this folder.');
      state.ready = true;
      return;
    }
    if (origin === null) {
      origin = { x: entry.x, y: entry.y };
      unit = entry.width;
    }
    const place = worldToViewport(entry.x, entry.y);
    viewer.addTiledImage({
      tileSource: pad(n) + '.dzi',
      x: place.x,
      y: place.y,
      width: entry.width / unit,
      success: (event) => {
        const item = event.item;
        if (token !== state.token) {
          viewer.world.removeItem(item);
          return;
        }
        if (viewer.world.getItemCount() === 1) {
          viewer.viewport.fitBounds(item.getBounds(), true);
        }
        const done = () => {
          if (token !== state.token) return;
          items().forEach((other) => { if (other !== item) viewer.world.removeItem(other); });
          state.shown = n;
          showNotice(entry.missingTiles ? 'Some tiles of frame ' + n + ' are missing.' : '');
          state.ready = true;
        };
        if (item.getFullyLoaded()) done();
        else item.addOnceHandler('fully-loaded-change', done);
      },
      error: () => {
        if (token !== state.token) return;
        items().forEach((item) => item.setOpacity(0));
        state.shown = null;
        showNotice('The tiles of frame ' + n + ' are missing.');
        state.ready = true;
      },
    });
  }

  // A tile that fails leaves a hole: say so rather than show a broken frame.
  viewer.addHandler('tile-load-failed', () => {
    if (state.frame !== null) showNotice('Some tiles of frame ' + state.frame + ' are missing.');
  });

  function step(delta) {
    if (state.frame === null) return;
    let n = state.frame + delta;
    if (n > state.last) n = state.first;
    if (n < state.first) n = state.last;
    showFrame(n);
  }

  function rate() {
    const r = parseFloat(rateInput.value);
    return r > 0 ? r : kDefaultRate;
  }

  function setPlaying(playing) {
    state.playing = playing;
    playButton.textContent = playing ? 'Pause' : 'Play';
    clearTimeout(state.timer);
    if (!playing) return;
    const tick = () => {
      step(1);
      state.timer = setTimeout(tick, 1000 / rate());
    };
    state.timer = setTimeout(tick, 1000 / rate());
  }

  async function readFrames() {
    const response = await fetch('frames.json', { cache: 'no-store' });
    if (!response.ok) throw new Error('frames.json: ' + response.status);
    const list = (await response.json()).frames || [];
    state.frames = new Map(list.map((f) => [f.frame, f]));
    const numbers = list.map((f) => f.frame);
    state.first = numbers.length ? Math.min(...numbers) : 0;
    state.last = numbers.length ? Math.max(...numbers) : -1;
    slider.min = state.first;
    slider.max = Math.max(state.first, state.last);
    setLabel();
  }

  async function refresh() {
    try {
      const before = state.frames.get(state.frame);
      await readFrames();
      const after = state.frames.get(state.frame);
      if (state.frame === null && state.last >= state.first) showFrame(state.first);
      else if (state.frame !== null && after && !before) showFrame(state.frame);
    } catch (e) {
      // Keep the frames known so far; the next refresh tries again.
    }
    setTimeout(refresh, kRefreshMs);
  }

  slider.addEventListener('input', () => showFrame(parseInt(slider.value, 10)));
  el('next').addEventListener('click', () => step(1));
  el('previous').addEventListener('click', () => step(-1));
  playButton.addEventListener('click', () => setPlaying(!state.playing));
  rateInput.addEventListener('change', () => { if (state.playing) setPlaying(true); });

  // Frame keys work wherever the focus is, except in the rate box.
  document.addEventListener('keydown', (e) => {
    if (e.target === rateInput || e.ctrlKey || e.altKey || e.metaKey) return;
    let handled = true;
    if (e.key === 'n' || e.key === 'N' || e.key === '.' || e.key === 'PageDown') step(1);
    else if (e.key === 'p' || e.key === 'P' || e.key === ',' || e.key === 'PageUp') step(-1);
    else if (e.key === ' ') setPlaying(!state.playing);
    else handled = false;
    if (handled) { e.preventDefault(); e.stopPropagation(); }
  }, true);

  new OpenSeadragon.MouseTracker({
    element: viewer.container,
    moveHandler: (e) => {
      if (origin === null) return;
      const w = viewportToWorld(viewer.viewport.pointFromPixel(e.position));
      position.textContent = 'Mouse: x ' + w.x.toFixed(1) + ', y ' + w.y.toFixed(1);
    },
    leaveHandler: () => { position.textContent = 'Mouse: -'; },
  });

  // For scripts driving the page (the browser test).
  window.tavViewer = { viewer, state, showFrame, worldToViewport, viewportToWorld };

  readFrames().then(() => {
    const asked = parseInt(new URLSearchParams(location.search).get('frame'), 10);
    if (state.last < state.first) {
      showNotice('No frames in this folder yet.');
      state.ready = true;
    } else {
      showFrame(Number.isNaN(asked) ? state.first : asked);
    }
    viewer.canvas.focus();
    setTimeout(refresh, kRefreshMs);
  }).catch((e) => {
    showNotice('Cannot read the list of frames (' + e.message + ').');
    state.ready = true;
  });
})();
