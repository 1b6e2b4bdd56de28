// The frame viewer in a real browser: renders a short range of a generated
// dataset into a viewer folder with tav_wa_render_frames -tiles, serves it on
// a free 127.0.0.1 port, drives headless Chromium through puppeteer-core and
// compares what the screen shows with the rendered mosaics (PGM files).
//
//   node viewer_test.js --frames BIN --make-dataset BIN --keep DIR [--screenshot PNG]
//
// Exits 77 (skipped) when Chromium or the node packages are missing. The
// screenshots of a failing run are kept in --keep DIR; --screenshot saves the
// whole page with the first frame's full view as a PNG.
'use strict';

const assert = require('assert');
const childProcess = require('child_process');
const fs = require('fs');
const http = require('http');
const os = require('os');
const path = require('path');

const kSkip = 77;
// Mean absolute difference, in grey levels, between the screen and the
// mosaic: the full view is drawn from a coarser JPEG level and resampled by
// the browser, the zoomed view from the full-resolution tiles.
const kFullViewBound = 6;
const kZoomedBound = 4;
// Screen pixels per mosaic pixel in the zoomed view.
const kZoom = 3;
const kViewport = { width: 1000, height: 700 };

function args() {
  const out = {};
  const argv = process.argv.slice(2);
  for (let i = 0; i + 1 < argv.length; i += 2) out[argv[i].replace(/^--/, '')] = argv[i + 1];
  return out;
}

function skip(why) {
  console.log('SKIPPED: ' + why);
  process.exit(kSkip);
}

function findChromium() {
  const candidates = [process.env.CHROMIUM, '/usr/bin/chromium', '/usr/bin/chromium-browser'];
  return candidates.find((c) => c && fs.existsSync(c));
}

function run(program, argv) {
  const result = childProcess.spawnSync(program, argv, { encoding: 'utf8' });
  if (result.status !== 0)
    throw new Error(program + ' ' + argv.join(' ') + ' failed:\n' + result.stdout + result.stderr);
  return result.stdout;
}

// A binary PGM as { width, height, pixels } (8-bit).
function readPgm(file) {
  const data = fs.readFileSync(file);
  const header = data.toString('latin1', 0, 64).match(/^P5\s+(\d+)\s+(\d+)\s+(\d+)\s/);
  assert(header && header[3] === '255', file + ' is no 8-bit PGM');
  const width = +header[1], height = +header[2];
  return { width, height, pixels: data.subarray(header[0].length, header[0].length + width * height) };
}

// Shifts every mosaic-plane point of an affine-array pose file by (dx, dy).
function shiftPose(text, dx, dy) {
  return text.replace(/(<affarray[^>]*>)([^<]*)(<\/affarray>)/g, (all, open, body, close) => {
    const numbers = body.trim().split(/\s+/).map(Number);
    return open + numbers.map((v, i) => (i % 2 === 0 ? v + dx : v + dy).toPrecision(17)).join(' ') + close;
  });
}

// Serves `root` on a free port of 127.0.0.1; notes every answer that is not 200.
function serve(root, failures) {
  const types = { '.html': 'text/html', '.js': 'text/javascript', '.json': 'application/json',
                  '.dzi': 'application/xml', '.jpg': 'image/jpeg', '.png': 'image/png' };
  const server = http.createServer((request, response) => {
    const name = decodeURIComponent(new URL(request.url, 'http://x').pathname);
    const file = path.join(root, path.normalize(name).replace(/^(\.\.[/\\])+/, ''));
    fs.readFile(file, (error, data) => {
      if (error) {
        if (!failures.includes(name)) failures.push(name);  // a retried request counts once
        response.writeHead(404);
        response.end();
        return;
      }
      response.writeHead(200, { 'Content-Type': types[path.extname(file)] || 'application/octet-stream',
                                'Cache-Control': 'no-store' });
      response.end(data);
    });
  });
  // Keep idle connections open: a reused connection closed under the browser
  // makes it send the request again.
  server.keepAliveTimeout = 120000;
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

class ViewerTest {
  constructor(page, work, keep) {
    this.page = page;
    this.work = work;
    this.keep = keep;
    this.shots = 0;
  }

  async waitFor(what, test, arg) {
    try {
      await this.page.waitForFunction(test, { timeout: 15000, polling: 50 }, arg);
    } catch (e) {
      throw new Error('timed out waiting for ' + what);
    }
  }

  // Waits until frame `n` is on screen, fully loaded and drawn, or its
  // notice shows.
  async showing(n) {
    await this.waitFor('frame ' + n, (frame) => {
      const v = window.tavViewer;
      if (!v || !v.state.ready || v.state.frame !== frame) return false;
      if (v.state.shown === null) return true;
      const world = v.viewer.world;
      return world.getItemCount() === 1 && world.getItemAt(0).getFullyLoaded() && !world.needsDraw();
    }, n);
    // Two more animation frames, so the last tiles are on the canvas.
    await this.page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  }

  // The viewer's pixels (red channel; the tiles are grey) and the
  // mosaic-plane point of the centre of pixel (0, 0) and the step per pixel.
  async screen(name) {
    const box = await this.page.evaluate(() => {
      const v = window.tavViewer;
      const r = v.viewer.container.getBoundingClientRect();
      const P = OpenSeadragon.Point;
      const at = (x, y) => v.viewportToWorld(v.viewer.viewport.pointFromPixel(new P(x, y), true));
      const o = at(0.5, 0.5), e = at(100.5, 0.5);
      return { x: r.left, y: r.top, width: r.width, height: r.height, wx: o.x, wy: o.y,
               step: (e.x - o.x) / 100, label: document.getElementById('frame-label').textContent,
               centre: v.viewportToWorld(v.viewer.viewport.getCenter(true)) };
    });
    const png = await this.page.screenshot({ clip: { x: box.x, y: box.y, width: box.width, height: box.height } });
    fs.writeFileSync(path.join(this.keep, String(++this.shots).padStart(2, '0') + '-' + name + '.png'), png);
    const grey = await this.page.evaluate(async (data) => {
      const bitmap = await createImageBitmap(await (await fetch('data:image/png;base64,' + data)).blob());
      const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
      const context = canvas.getContext('2d');
      context.drawImage(bitmap, 0, 0);
      const rgba = context.getImageData(0, 0, bitmap.width, bitmap.height).data;
      let text = '';
      for (let i = 0; i < rgba.length; i += 4) text += String.fromCharCode(rgba[i]);
      return btoa(text);
    }, Buffer.from(png).toString('base64'));
    return Object.assign(box, { png, pixels: Buffer.from(grey, 'base64') });
  }
}

// Mean absolute difference between the screen and a mosaic whose pixel
// (0, 0) is mosaic-plane point `origin`, over the screen pixels of the middle
// of the view whose footprint lies inside the mosaic. Each screen pixel is
// compared with the mosaic averaged over its footprint (a box `step` wide)
// when step > 1, with the bilinear sample at its centre otherwise.
function screenVersusMosaic(shot, mosaic, origin) {
  const W = mosaic.width, H = mosaic.height, m = mosaic.pixels;
  const integral = new Float64Array((W + 1) * (H + 1));
  for (let y = 0; y < H; y++)
    for (let x = 0, row = 0; x < W; x++) {
      row += m[y * W + x];
      integral[(y + 1) * (W + 1) + x + 1] = integral[y * (W + 1) + x + 1] + row;
    }
  const boxMean = (x0, y0, x1, y1) => {  // real-valued box, pixel units
    const X0 = Math.round(x0), Y0 = Math.round(y0), X1 = Math.round(x1), Y1 = Math.round(y1);
    const s = (x, y) => integral[y * (W + 1) + x];
    return (s(X1, Y1) - s(X0, Y1) - s(X1, Y0) + s(X0, Y0)) / ((X1 - X0) * (Y1 - Y0));
  };
  const bilinear = (x, y) => {
    const x0 = Math.floor(x), y0 = Math.floor(y), fx = x - x0, fy = y - y0;
    const p = (xx, yy) => m[yy * W + xx];
    return (p(x0, y0) * (1 - fx) + p(x0 + 1, y0) * fx) * (1 - fy) +
           (p(x0, y0 + 1) * (1 - fx) + p(x0 + 1, y0 + 1) * fx) * fy;
  };
  let sum = 0, count = 0;
  const w = Math.round(shot.width), h = Math.round(shot.height);
  for (let sy = Math.round(h * 0.15); sy < h * 0.85; sy += 2)
    for (let sx = Math.round(w * 0.15); sx < w * 0.85; sx += 2) {
      // screen pixel centre -> mosaic-plane point -> mosaic pixel coordinates
      const mx = shot.wx + sx * shot.step - origin.x - 0.5;
      const my = shot.wy + sy * shot.step - origin.y - 0.5;
      let expected;
      if (shot.step > 1) {
        const half = shot.step / 2;
        if (mx - half < 0 || my - half < 0 || mx + half + 1 > W || my + half + 1 > H) continue;
        expected = boxMean(mx + 0.5 - half, my + 0.5 - half, mx + 0.5 + half, my + 0.5 + half);
      } else {
        if (mx < 0 || my < 0 || mx >= W - 1 || my >= H - 1) continue;
        expected = bilinear(mx, my);
      }
      sum += Math.abs(shot.pixels[sy * w + sx] - expected);
      count++;
    }
  assert(count > 1000, 'the view shows too little of the mosaic (' + count + ' pixels)');
  return sum / count;
}

function meanDifference(a, b) {
  let sum = 0;
  for (let i = 0; i < a.pixels.length; i++) sum += Math.abs(a.pixels[i] - b.pixels[i]);
  return sum / a.pixels.length;
}

function sameCentre(a, b, what) {
  assert(Math.abs(a.centre.x - b.centre.x) < 1e-6 && Math.abs(a.centre.y - b.centre.y) < 1e-6,
         what + ': the view moved from ' + JSON.stringify(a.centre) + ' to ' + JSON.stringify(b.centre));
}

async function main() {
  const options = args();
  const chromium = findChromium();
  if (!chromium) skip('no Chromium (apt-get install chromium, or set CHROMIUM)');
  let puppeteer;
  try {
    puppeteer = require('puppeteer-core');
  } catch (e) {
    skip('puppeteer-core is not installed (run scripts/install_deps.sh)');
  }
  const keep = options.keep;
  fs.rmSync(keep, { recursive: true, force: true });
  fs.mkdirSync(keep, { recursive: true });
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'tav-viewer-'));
  const view = path.join(work, 'view'), pgm = path.join(work, 'pgm');
  fs.mkdirSync(pgm);

  // Frames 0 and 1 from one run; frame 3 later, from another run into the
  // same folder, through a pose shifted in the mosaic plane (its canvas
  // origin differs); frame 2 is never rendered.
  run(options['make-dataset'], ['--out', path.join(work, 'ds'), '--layout', 'clif06', '--warp', 'affarray',
                                '--mesh', '4', '--frames', '4', '--scale', '0.2', '--drift', '25,10',
                                '--no-truth']);
  const pose = path.join(work, 'ds/pose.xml'), data = path.join(work, 'ds/data');
  const shifted = path.join(work, 'shifted.xml');
  fs.writeFileSync(shifted, shiftPose(fs.readFileSync(pose, 'utf8'), 37, -23));
  run(options.frames, ['-tiles', view, '-out', pgm, '-frames', '0:1', '-pose', pose, data]);

  const failedRequests = [], consoleErrors = [];
  const server = await serve(view, failedRequests);
  const userData = fs.mkdtempSync(path.join(os.tmpdir(), 'tav-chromium-'));
  const browser = await puppeteer.launch({
    executablePath: chromium,
    headless: true,
    userDataDir: userData,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
           '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  let passed = false;
  try {
    const page = await browser.newPage();
    await page.setViewport(Object.assign({ deviceScaleFactor: 1 }, kViewport));
    page.on('console', (m) => { if (m.type() === 'error') consoleErrors.push(m.text() + ' ' + (m.location().url || '')); });
    page.on('pageerror', (e) => consoleErrors.push(String(e)));
    page.on('requestfailed', (r) => failedRequests.push(r.url() + ' ' + (r.failure() || {}).errorText));
    const t = new ViewerTest(page, work, keep);
    await page.goto('http://127.0.0.1:' + server.address().port + '/index.html?refresh=0.5');

    // The first frame, whole: the mosaic downscaled.
    await t.showing(0);
    const index = () => JSON.parse(fs.readFileSync(path.join(view, 'frames.json'), 'utf8')).frames;
    const origin = (n) => index().find((f) => f.frame === n);
    const full = await t.screen('frame0-full');
    if (options.screenshot) {
      await page.mouse.move(full.x + 420.5, full.y + 260.5);
      await page.screenshot({ path: options.screenshot });
    }
    assert.match(full.label, /^Frame 0 \(1 of 2\)/);
    assert(full.step > 1.5, 'the first view should show the whole frame, scaled down');
    const fullDiff = screenVersusMosaic(full, readPgm(path.join(pgm, '000000.pgm')), origin(0));
    console.log('full view of frame 0 against its mosaic: mean difference ' + fullDiff.toFixed(2));
    assert(fullDiff <= kFullViewBound, 'full view differs from the mosaic by ' + fullDiff);

    // The mouse position, in mosaic-plane coordinates.
    await page.mouse.move(full.x + 300.5, full.y + 200.5);
    const shown = await page.$eval('#position', (e) => e.textContent);
    const [mx, my] = shown.match(/-?\d+\.\d/g).map(Number);
    assert(Math.abs(mx - (full.wx + 300 * full.step)) < full.step && Math.abs(my - (full.wy + 200 * full.step)) < full.step,
           'mouse position shown as "' + shown + '"');

    // Zoom into a known mosaic-plane point: the full-resolution pixels.
    const m0 = readPgm(path.join(pgm, '000000.pgm'));
    const point = { x: origin(0).x + m0.width * 0.4, y: origin(0).y + m0.height * 0.55 };
    await page.evaluate((p, zoom) => {
      const v = window.tavViewer, vp = v.viewer.viewport;
      // mosaic-plane units per viewport unit
      const unit = v.viewportToWorld(new OpenSeadragon.Point(1, 0)).x - v.viewportToWorld(new OpenSeadragon.Point(0, 0)).x;
      vp.panTo(v.worldToViewport(p.x, p.y), true);
      vp.zoomTo(zoom * unit / vp.getContainerSize().x, null, true);
    }, point, kZoom);
    await t.showing(0);
    const zoomed = await t.screen('frame0-zoomed');
    assert(Math.abs(zoomed.step - 1 / kZoom) < 1e-3, 'zoom ' + 1 / zoomed.step);
    assert(Math.abs(zoomed.centre.x - point.x) < 1e-6 && Math.abs(zoomed.centre.y - point.y) < 1e-6);
    const zoomDiff = screenVersusMosaic(zoomed, m0, origin(0));
    console.log('zoomed view of frame 0 against its mosaic: mean difference ' + zoomDiff.toFixed(2));
    assert(zoomDiff <= kZoomedBound, 'zoomed view differs from the mosaic by ' + zoomDiff);

    // The next-frame key: a new frame label and new pixels, the same view.
    await page.keyboard.press('n');
    await t.showing(1);
    const next = await t.screen('frame1-key');
    assert.match(next.label, /^Frame 1 /);
    sameCentre(zoomed, next, 'next-frame key');
    const nextDiff = screenVersusMosaic(next, readPgm(path.join(pgm, '000001.pgm')), origin(1));
    assert(nextDiff <= kZoomedBound, 'frame 1 differs from its mosaic by ' + nextDiff);
    assert(meanDifference(zoomed, next) > 10, 'the pixels did not change with the frame');

    // Another run adds frame 3 (another canvas origin): the range grows.
    run(options.frames, ['-tiles', view, '-out', pgm, '-frames', '3:3', '-pose', shifted, data]);
    assert(origin(3).x !== origin(1).x && origin(3).y !== origin(1).y, 'frame 3 should have another origin');
    await t.waitFor('the range to grow', () => document.getElementById('slider').max === '3');

    // The slider: frame 3 at the same mosaic-plane point.
    await page.$eval('#slider', (s) => { s.value = 3; s.dispatchEvent(new Event('input')); });
    await t.showing(3);
    const slid = await t.screen('frame3-slider');
    assert.match(slid.label, /^Frame 3 \(4 of 4\)/);
    sameCentre(next, slid, 'slider');
    const slidDiff = screenVersusMosaic(slid, readPgm(path.join(pgm, '000003.pgm')), origin(3));
    assert(slidDiff <= kZoomedBound, 'frame 3 differs from its mosaic by ' + slidDiff);
    assert(meanDifference(next, slid) > 10, 'the pixels did not change with the frame');

    // A frame never rendered: the notice, not a broken image.
    await page.keyboard.press('p');
    await t.showing(2);
    const gap = await t.screen('frame2-missing');
    assert.match(gap.label, /^Frame 2 /);
    const notice = await page.$eval('#notice', (e) => (e.hidden ? '' : e.textContent));
    assert.match(notice, /Frame 2 has no tiles/);
    assert.deepStrictEqual(failedRequests, [], 'failed requests');
    assert.deepStrictEqual(consoleErrors, [], 'console errors');

    // A frame listed but whose tiles are gone: the notice too.
    fs.rmSync(path.join(view, '000001.dzi'));
    fs.rmSync(path.join(view, '000001_files'), { recursive: true });
    await page.keyboard.press('p');
    await t.showing(1);
    await t.screen('frame1-deleted');
    const gone = await page.$eval('#notice', (e) => (e.hidden ? '' : e.textContent));
    assert.match(gone, /tiles of frame 1 are missing/);
    assert.deepStrictEqual(failedRequests, ['/000001.dzi'], 'failed requests');
    assert(consoleErrors.every((e) => /000001\.dzi|404/.test(e)), 'console errors: ' + consoleErrors.join('\n'));

    // Play at a chosen rate moves through the range; pause stops it.
    await page.$eval('#rate', (r) => { r.value = '20'; r.dispatchEvent(new Event('change')); });
    await page.keyboard.press(' ');
    await t.waitFor('playing to change the frame', () => window.tavViewer.state.frame !== 1);
    await page.keyboard.press(' ');
    assert.strictEqual(await page.$eval('#play', (b) => b.textContent), 'Play');
    const stopped = await page.evaluate(() => window.tavViewer.state.frame);
    await new Promise((r) => setTimeout(r, 300));
    assert.strictEqual(await page.evaluate(() => window.tavViewer.state.frame), stopped, 'pause did not stop');
    passed = true;
  } finally {
    await browser.close();
    server.closeAllConnections();
    server.close();
    fs.rmSync(userData, { recursive: true, force: true });
    fs.rmSync(work, { recursive: true, force: true });
    if (passed) fs.rmSync(keep, { recursive: true, force: true });
    else console.log('Screenshots of this run are in ' + keep);
  }
  console.log('viewer: all checks passed');
}

main().catch((e) => {
  console.error(e.stack || String(e));
  process.exit(1);
});
