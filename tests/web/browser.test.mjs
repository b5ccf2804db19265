// The page in a real browser (Debian's chromium, headless, driven by
// Playwright): recordings set on its file input make babble whose file
// equals the command line's for the same settings, its pictures are drawn,
// bad input gives the command line's message, and 60 s of 8-talker babble
// from a 3-minute recording is timed against the command line's.
//
// node browser.test.mjs GORBLET PAGE_FOLDER WORK_FOLDER SOURCE_FOLDER
import assert from 'node:assert/strict';
import {spawnSync} from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import {chromium} from 'playwright-core';

const [gorblet, pageFolder, work, source] = process.argv.slice(2);
fs.mkdirSync(work, {recursive: true});
const chromiumPath = process.env.GORBLET_CHROMIUM || '/usr/bin/chromium';

// ---- fixtures: 16-bit 44.1 kHz WAV files

function wavBytes(channels, samples /* Int16Array, interleaved */) {
  const data = Buffer.from(samples.buffer, samples.byteOffset, samples.byteLength);
  const head = Buffer.alloc(44);
  head.write('RIFF', 0); head.writeUInt32LE(36 + data.length, 4); head.write('WAVE', 8);
  head.write('fmt ', 12); head.writeUInt32LE(16, 16); head.writeUInt16LE(1, 20);
  head.writeUInt16LE(channels, 22); head.writeUInt32LE(44100, 24);
  head.writeUInt32LE(44100 * channels * 2, 28); head.writeUInt16LE(channels * 2, 32);
  head.writeUInt16LE(16, 34); head.write('data', 36); head.writeUInt32LE(data.length, 40);
  return Buffer.concat([head, data]);
}

/// The data chunk of a WAV file: its format's fields and its bytes.
function wavData(bytes) {
  let at = 12;
  const out = {};
  while (at + 8 <= bytes.length) {
    const id = bytes.toString('latin1', at, at + 4);
    const size = bytes.readUInt32LE(at + 4);
    if (id === 'fmt ') {
      out.format = bytes.readUInt16LE(at + 8);
      out.channels = bytes.readUInt16LE(at + 10);
      out.rate = bytes.readUInt32LE(at + 12);
      out.bits = bytes.readUInt16LE(at + 22);
    } else if (id === 'data') {
      out.data = bytes.subarray(at + 8, at + 8 + size);
      return out;
    }
    at += 8 + size + (size & 1);
  }
  throw new Error('no data chunk');
}

const talk = wavData(fs.readFileSync(path.join(source, 'examples', 'talk.wav')));
const talkPath = path.join(work, 'talk.wav');
fs.copyFileSync(path.join(source, 'examples', 'talk.wav'), talkPath);
// A second talker: the same speech from its middle on, a little quieter.
const talkValues = new Int16Array(talk.data.buffer.slice(talk.data.byteOffset, talk.data.byteOffset + talk.data.length));
const other = new Int16Array(talkValues.length);
for (let i = 0; i < other.length; ++i)
  other[i] = Math.round(0.7 * talkValues[(i + (talkValues.length >> 1)) % talkValues.length]);
const otherPath = path.join(work, 'other.wav');
fs.writeFileSync(otherPath, wavBytes(2, other));
const silentPath = path.join(work, 'silent.wav');
fs.writeFileSync(silentPath, wavBytes(2, new Int16Array(2 * 44100)));
const garbagePath = path.join(work, 'notes.wav');
fs.writeFileSync(garbagePath, 'these are notes, not a recording\n'.repeat(20));
// The same speech in a format the browser decodes and the command line
// reads through libsndfile.
const flacPath = path.join(work, 'talk.flac');
const made = spawnSync('ffmpeg', ['-loglevel', 'error', '-y', '-i', talkPath, '-c:a', 'flac', flacPath]);
assert.equal(made.status, 0, String(made.stderr));
// Three minutes of speech.
const long = new Int16Array(2 * 44100 * 180);
for (let i = 0; i < long.length; ++i) long[i] = talkValues[i % talkValues.length];
const longPath = path.join(work, 'three_minutes.wav');
fs.writeFileSync(longPath, wavBytes(2, long));

// ---- the command line

function cli(args) {
  const started = process.hrtime.bigint();
  const run = spawnSync(gorblet, args, {encoding: 'utf8'});
  const ms = Number(process.hrtime.bigint() - started) / 1e6;
  return {status: run.status, stderr: run.stderr, stdout: run.stdout, ms};
}

// ---- a static server of the page's folder

const types = {'.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.wasm': 'application/wasm'};
const server = http.createServer((request, response) => {
  const name = decodeURIComponent(new URL(request.url, 'http://x').pathname);
  const file = path.join(pageFolder, name === '/' ? 'index.html' : name);
  if (!file.startsWith(path.resolve(pageFolder)) || !fs.existsSync(file)) {
    response.writeHead(404);
    response.end();
    return;
  }
  response.writeHead(200, {'Content-Type': types[path.extname(file)] || 'application/octet-stream'});
  fs.createReadStream(file).pipe(response);
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const url = `http://127.0.0.1:${server.address().port}/`;

const browser = await chromium.launch({executablePath: chromiumPath, args: ['--no-sandbox']});
const failures = [];
// GORBLET_WEB_ONLY=WORDS runs only the checks whose names hold them.
const only = process.env.GORBLET_WEB_ONLY;
async function check(name, body) {
  if (only && !name.includes(only)) return;
  try {
    await body();
    console.log(`ok - ${name}`);
  } catch (e) {
    failures.push(name);
    console.log(`not ok - ${name}\n${e.stack || e}`);
  }
}

/// A fresh page with `files` set on the recordings' input, the fields of
/// `fields` filled, and babble asked for; resolves once it is made or
/// refused, with the page's message.
async function makeOnPage(files, fields = {}, target = null) {
  const page = await browser.newPage({acceptDownloads: true, viewport: {width: 1280, height: 1400}});
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(url);
  // The time a person takes to choose a file: the page has its module ready.
  await page.waitForFunction(() => document.body.dataset.ready);
  await page.setInputFiles('#recordings', files);
  if (target) await page.setInputFiles('#target', target);
  for (const [id, value] of Object.entries(fields)) {
    if (id === 'loop') await page.setChecked('#loop', value);
    else if (id === 'channels' || id === 'bits') await page.selectOption(`#${id}`, value);
    else await page.fill(`#${id}`, value);
  }
  await page.click('#make');
  await page.waitForFunction(() => {
    const m = document.getElementById('message');
    return document.body.dataset.madeMs || m.classList.contains('error');
  }, null, {timeout: 300000});
  const message = await page.textContent('#message');
  assert.deepEqual(errors, []);
  return {page, message};
}

async function downloaded(page) {
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#download')]);
  const file = path.join(work, 'page_' + download.suggestedFilename());
  await download.saveAs(file);
  return fs.readFileSync(file);
}

/// Two WAV files of the same format, length and samples within `steps`
/// steps of it.
function assertSameAudio(pageBytes, cliBytes, steps) {
  const a = wavData(pageBytes), b = wavData(cliBytes);
  assert.deepEqual([a.format, a.channels, a.rate, a.bits], [b.format, b.channels, b.rate, b.bits]);
  assert.equal(a.data.length, b.data.length, 'the same length');
  let worst = 0;
  const step = a.bits / 8;
  for (let i = 0; i < a.data.length; i += step) {
    let d;
    if (a.format === 3) d = Math.abs(a.data.readFloatLE(i) - b.data.readFloatLE(i)) * 32768;
    else if (a.bits === 16) d = Math.abs(a.data.readInt16LE(i) - b.data.readInt16LE(i));
    else d = Math.abs(a.data.readIntLE(i, 3) - b.data.readIntLE(i, 3)) / 256;
    if (d > worst) worst = d;
  }
  assert.ok(worst <= steps, `samples differ by ${worst} 16-bit steps`);
}

async function canvasDrawn(page, selector) {
  return page.$$eval(selector, (canvases) => canvases.map((c) => {
    const pixels = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    let coloured = 0;
    for (let i = 0; i < pixels.length; i += 4)
      if (pixels[i + 3] > 0 && (pixels[i] < 240 || pixels[i + 1] < 240 || pixels[i + 2] < 240)) ++coloured;
    return coloured;
  }));
}

const settings = [
  {name: 'two talkers, defaults', files: [talkPath, otherPath],
   fields: {length: '20', seed: '7'}, args: ['--length', '20', '--seed', '7']},
  {name: 'loop, 24 bits, spread, one recording talked by three',
   files: [talkPath], fields: {length: '12.5', seed: '42', talkers: '3', loop: true, bits: '24', spread: '0.8'},
   args: ['--length', '12.5', '--seed', '42', '--talkers', '3', '--loop', '--bits', '24', '--spread', '0.8']},
  {name: 'FLAC decoded by the browser, three talkers', files: [flacPath],
   fields: {length: '10', seed: '9', talkers: '3'}, args: ['--length', '10', '--seed', '9', '--talkers', '3']},
  {name: 'mono float, fixed threshold, hard joins', files: [talkPath],
   fields: {length: '8', seed: '3', channels: '1', bits: '32f', threshold: '-30dB', fade: '0', intelligibility: '12'},
   args: ['--length', '8', '--seed', '3', '--channels', '1', '--bits', '32f', '--threshold', '-30dB', '--fade', '0', '--intelligibility', '12']},
];

for (const s of settings) {
  await check(`the page makes the command line's file: ${s.name}`, async () => {
    const {page, message} = await makeOnPage(s.files, s.fields);
    assert.doesNotMatch(message, /gorblet: (?!only|.* holds)/, message);
    const pageBytes = await downloaded(page);
    const out = path.join(work, 'cli_out.wav');
    const report = path.join(work, 'cli_report.json');
    const run = cli([...s.args, '-o', out, '--report', report, ...s.files]);
    assert.equal(run.status, 0, run.stderr);
    assertSameAudio(pageBytes, fs.readFileSync(out), 1);
    // The pictures are drawn, and the share kept shown is the report's.
    await page.waitForFunction(() => document.body.dataset.drawn);
    const drawn = await canvasDrawn(page, 'canvas');
    assert.ok(drawn.length >= 4 && drawn.every((n) => n > 100), `canvases drawn: ${drawn}`);
    const kept = await page.$$eval('.kept', (els) => els.map((e) => [Number(e.dataset.keptFrames), Number(e.dataset.frames)]));
    const inputs = JSON.parse(fs.readFileSync(report, 'utf8')).inputs;
    assert.deepEqual(kept, inputs.map((i) => [i.kept_frames, i.frames]));
    // Hovering over a talker's piece tells where in which recording it
    // came from.
    const lanes = await page.$('#lanes');
    const box = await lanes.boundingBox();
    const height = await lanes.evaluate((c) => c.height);
    await page.mouse.move(box.x + box.width / 3, box.y + (90 + 4) * box.height / height);
    assert.match(await page.textContent('#tip'), /^talker 1 at [\d.]+ s: \S+ from [\d.]+ s to [\d.]+ s$/);
    // The command line shown makes the same file again.
    const shown = await page.textContent('#command');
    assert.match(shown, /--seed \d+/);
    if (s === settings[0]) await page.screenshot({path: path.join(work, 'page.png'), fullPage: true});
    await page.close();
  });
}

await check('babble under a target at an SNR equals the command line\'s', async () => {
  const {page} = await makeOnPage([talkPath], {seed: '11', talkers: '4', snr: '5'}, otherPath);
  const pageBytes = await downloaded(page);
  const out = path.join(work, 'cli_onto.wav');
  const run = cli(['--seed', '11', '--talkers', '4', '--onto', otherPath, '--snr', '5', '-o', out, talkPath]);
  assert.equal(run.status, 0, run.stderr);
  assertSameAudio(pageBytes, fs.readFileSync(out), 1);
  await page.close();
});

const refusals = [
  {name: 'a file the browser cannot decode', files: [garbagePath], fields: {}, args: [garbagePath],
   reader: 'gorblet: notes.wav is not a WAV file'.length},
  {name: 'a recording with no sound', files: [silentPath], fields: {length: '5'}, args: ['--length', '5', silentPath]},
  {name: 'a setting out of range', files: [talkPath], fields: {intelligibility: '20'}, args: ['--intelligibility', '20', talkPath]},
  {name: 'a length the parser refuses', files: [talkPath], fields: {length: '1:75'}, args: ['--length', '1:75', talkPath]},
];
for (const r of refusals) {
  await check(`the page gives the command line's message for ${r.name}`, async () => {
    const {page, message} = await makeOnPage(r.files, r.fields);
    const run = cli([...r.args, '-o', path.join(work, 'refused.wav')]);
    assert.notEqual(run.status, 0);
    // The command line names the file by the path it was given; the page by
    // the file's name.
    const line = run.stderr.split('\n').filter((l) => l.startsWith('gorblet: ')).pop();
    const expected = line.split(work + path.sep).join('');
    // What reads the file differs: the command line's reason comes from
    // libsndfile, the page's from the browser and the program's WAV reader.
    if (r.reader) assert.equal(message.trim().slice(0, r.reader), expected.slice(0, r.reader));
    else assert.equal(message.trim(), expected);
    assert.equal(await page.getAttribute('#download', 'href'), null);
    await page.close();
  });
}

await check('a run can be cancelled, and the page makes babble after it', async () => {
  const page = await browser.newPage();
  await page.goto(url);
  await page.setInputFiles('#recordings', [longPath]);
  await page.fill('#length', '600');
  await page.fill('#talkers', '8');
  await page.click('#make');
  await page.waitForFunction(() => !document.getElementById('cancel').disabled);
  await page.waitForTimeout(300);
  await page.click('#cancel');
  await page.waitForFunction(() => document.getElementById('message').textContent.includes('cancelled'));
  assert.equal(await page.isDisabled('#make'), false);
  await page.fill('#length', '2');
  await page.click('#make');
  await page.waitForFunction(() => document.body.dataset.madeMs, null, {timeout: 120000});
  await page.close();
});

await check('60 s of 8-talker babble from a 3-minute recording, timed against the command line', async () => {
  const args = ['--length', '60', '--talkers', '8', '--seed', '5'];
  // Side by side, each the better of two runs.
  const times = {page: [], run: [], cli: []};
  for (let round = 0; round < 2; ++round) {
    const run = cli([...args, '-o', path.join(work, 'long_out.wav'), longPath]);
    assert.equal(run.status, 0, run.stderr);
    times.cli.push(run.ms);
    const {page} = await makeOnPage([longPath], {length: '60', talkers: '8', seed: '5'});
    times.page.push(Number(await page.evaluate(() => document.body.dataset.madeMs)));
    times.run.push(Number(await page.evaluate(() => document.body.dataset.runMs)));
    console.log('# the page\'s phases: ' + await page.evaluate(() => document.body.dataset.times) +
        ', ' + await page.evaluate(() => document.body.dataset.sinceChosenMs) + ' ms since the file was chosen');
    await page.waitForFunction(() => document.body.dataset.drawn, null, {timeout: 300000});
    console.log('# its pictures drawn ' + await page.evaluate(() => document.body.dataset.drawnMs) + ' ms after the click');
    if (round === 1) assertSameAudio(await downloaded(page), fs.readFileSync(path.join(work, 'long_out.wav')), 1);
    await page.close();
  }
  const pageMs = Math.min(...times.page), runMs = Math.min(...times.run), cliMs = Math.min(...times.cli);
  console.log(`# page ${pageMs.toFixed(0)} ms (the run library's part ${runMs.toFixed(0)} ms), ` +
      `command line ${cliMs.toFixed(0)} ms: ${(pageMs / cliMs).toFixed(2)} x the command line's time`);
});

await browser.close();
server.close();
if (failures.length) {
  console.log(`${failures.length} failed: ${failures.join('; ')}`);
  process.exit(1);
}
