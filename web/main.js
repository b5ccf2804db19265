// The page: the browser decodes the recordings dropped, the worker runs
// the command line's options over them with the run library, and the
// result is a file to download, a player and pictures of what was done.
'use strict';

const $ = (id) => document.getElementById(id);
const colours = ['#2a7ab8', '#d0632b', '#3b9a4b', '#9b4fb0', '#c2a01e', '#2aa3a3', '#c23b6e', '#6b6b6b'];

let worker = null;
let working = null;     // the run under way: {cancelled, resolve once it is with the worker}
let lastUrl = null;
let shown = null;       // what the last run made, for its pictures to come

function newWorker() {
  delete document.body.dataset.ready;
  worker = new Worker('worker.js');
  worker.onmessage = (event) => {
    const data = event.data;
    if (data.ready) {
      document.body.dataset.ready = 'yes';
      return;
    }
    if (data.pictures) {
      if (shown) draw(shown, data.pictures);
      return;
    }
    if (data.progress) {
      const p = data.progress;
      $('progress').value = p.total > 0 ? p.done / p.total : 0;
      $('phase').textContent = {scan: 'finding the pauses', mix: 'mixing', pictures: 'drawing'}[p.phase] || '';
      return;
    }
    if (working && working.resolve) working.resolve(data);
  };
  readAhead();
  worker.onerror = (event) => {
    if (working && working.resolve)
      working.resolve({error: 'gorblet: ' + (event.message || 'the page\'s worker failed')});
  };
}

let chosenAt = 0;

/// Has the worker read the files chosen while the settings are set.
function readAhead() {
  chosenAt = performance.now();
  const chosen = Array.from($('recordings').files).concat(Array.from($('target').files));
  if (chosen.length) worker.postMessage({chosen});
}

/// The text fields as the command line's words: a field left empty is an
/// option not given, and so at its default; the parser checks the rest.
function commandWords(inputs, target) {
  const words = [];
  const field = (id, flag) => {
    const text = $(id).value.trim();
    if (text !== '') words.push(flag, text);
  };
  field('length', '--length');
  field('talkers', '--talkers');
  field('intelligibility', '--intelligibility');
  field('seed', '--seed');
  field('level', '--level');
  field('spread', '--spread');
  field('fade', '--fade');
  field('threshold', '--threshold');
  field('rate', '--rate');
  words.push('--channels', $('channels').value, '--bits', $('bits').value);
  if ($('loop').checked) {
    words.push('--loop');
    field('loop-fade', '--loop-fade');
  }
  if (target) {
    words.push('--onto', target);
    field('snr', '--snr');
  }
  words.push('--', ...inputs);
  return words;
}

/// The rate of a WAV file's fmt chunk; 0 for a file that is no WAV file.
function wavRate(bytes) {
  const view = new DataView(bytes);
  const tag = (at) => String.fromCharCode(...new Uint8Array(bytes, at, 4));
  if (bytes.byteLength < 12 || !['RIFF', 'RF64'].includes(tag(0)) || tag(8) !== 'WAVE') return 0;
  for (let at = 12; at + 16 <= bytes.byteLength;) {
    const size = view.getUint32(at + 4, true);
    if (tag(at) === 'fmt ') return view.getUint32(at + 12, true);
    at += 8 + size + (size & 1);
  }
  return 0;
}

/// `file` for the run: a WAV file at the output's rate as it is, for the
/// program's own reader, which reads it as the command line does; any
/// other decoded by the browser at `rate` Hz, a Float32Array per channel;
/// and a file the browser cannot decode as it is too, for the program's
/// reader to read or refuse with its message.
async function decode(file, rate) {
  if (wavRate(await file.slice(0, 1 << 16).arrayBuffer()) === rate) return {name: file.name, file};
  try {
    const context = new OfflineAudioContext(1, 1, rate);
    const audio = await context.decodeAudioData(await file.arrayBuffer());
    const channels = [];
    for (let c = 0; c < audio.numberOfChannels; ++c) channels.push(audio.getChannelData(c).slice());
    return {name: file.name, channels, rate};
  } catch (e) {
    return {name: file.name, file};
  }
}

function say(lines, isError) {
  const box = $('message');
  box.textContent = '';
  box.className = isError ? 'error' : lines.length ? 'warning' : '';
  for (const line of lines) {
    const p = document.createElement('p');
    p.textContent = line;
    box.appendChild(p);
  }
}

function busy(on) {
  $('make').disabled = on;
  $('cancel').disabled = !on;
  if (!on) {
    $('progress').hidden = true;
    $('phase').textContent = '';
  }
}

async function make(event) {
  event.preventDefault();
  if (working) return;
  const files = Array.from($('recordings').files);
  const targetFile = $('target').files[0];
  if (files.length === 0) {
    say(['gorblet: drop at least one recording of speech'], true);
    return;
  }
  const run = working = {cancelled: false, resolve: null};
  delete document.body.dataset.madeMs;
  delete document.body.dataset.drawn;
  shown = null;
  busy(true);
  say([], false);
  const started = performance.now();
  // Work that ends within half a second shows no progress.
  const showing = setTimeout(() => { $('progress').hidden = false; }, 500);
  try {
    const asked = Number($('rate').value.trim());
    const rate = Number.isInteger(asked) && asked >= 8000 && asked <= 192000 ? asked : 44100;
    const all = files.concat(targetFile ? [targetFile] : []);
    const recordings = await Promise.all(all.map((f) => decode(f, rate)));
    const decodedMs = performance.now() - started;
    const words = commandWords(files.map((f) => f.name), targetFile && targetFile.name);
    if (run.cancelled) return;
    const answer = await new Promise((resolve) => {
      run.resolve = resolve;
      // Handed over, not copied: the page keeps none of the samples.
      const buffers = recordings.flatMap((r) => r.channels ? r.channels.map((c) => c.buffer) : []);
      worker.postMessage({args: words, recordings}, buffers);
    });
    const answeredMs = performance.now() - started;
    if (answer.cancelled) return;
    if (answer.error) {
      say([answer.error], true);
      return;
    }
    answer.started = started;
    show(answer, recordings[0].name);
    // How long the whole took, and the run library's part of it.
    document.body.dataset.runMs = String(Math.round(answer.times.runMs));
    document.body.dataset.times = JSON.stringify({decodedMs, ...answer.times, answeredMs});
    document.body.dataset.madeMs = String(Math.round(performance.now() - started));
    // And from the choice of the files, their reading ahead included.
    document.body.dataset.sinceChosenMs = String(Math.round(performance.now() - chosenAt));
  } finally {
    clearTimeout(showing);
    // A run cancelled while it was decoded has handed the page on already.
    if (working === run) {
      working = null;
      busy(false);
    }
  }
}

function cancel() {
  const run = working;
  if (!run) return;
  run.cancelled = true;
  working = null;
  // Still decoding, the run stops before it reaches the worker.
  if (run.resolve) {
    worker.terminate();
    newWorker();
    run.resolve({cancelled: true});
  }
  busy(false);
  say(['gorblet: cancelled; nothing was made'], false);
}

function show(answer, first) {
  const made = answer.made;
  say(made.warnings.map((line) => 'gorblet: ' + line), false);
  if (lastUrl) URL.revokeObjectURL(lastUrl);
  lastUrl = URL.createObjectURL(new Blob([answer.wav], {type: 'audio/wav'}));
  const link = $('download');
  const dot = first.lastIndexOf('.');
  link.download = (dot > 0 ? first.slice(0, dot) : first) + '_out.wav';
  link.href = lastUrl;
  const player = $('player');
  player.loop = made.loop;
  player.src = lastUrl;
  $('seed').placeholder = 'drawn: ' + made.seed;
  $('command').textContent = made.command;
  $('stats').textContent = made.stats;
  document.body.dataset.seed = String(made.seed);
  $('result').hidden = false;
  shown = answer;
}

function draw(answer, pictures) {
  const made = answer.made;
  $('pictures').hidden = false;
  drawRecordings(made, pictures.inputEnvelopes);
  drawLanes(made, answer.edits, pictures.envelope);
  drawLevels(made, pictures.levels);
  drawSpectrum(made, pictures.spectrum, pictures.inputSpectra);
  document.body.dataset.drawn = 'yes';
  document.body.dataset.drawnMs = String(Math.round(performance.now() - answer.started));
}

function clear(canvas) {
  const g = canvas.getContext('2d');
  g.fillStyle = '#fff';
  g.fillRect(0, 0, canvas.width, canvas.height);
  return g;
}

/// Each recording's waveform, its speech in colour and its pauses grey,
/// with its silence threshold.
function drawRecordings(made, envelopes) {
  const box = $('waveforms');
  box.textContent = '';
  made.inputs.forEach((input, i) => {
    // Whole chunks, as the report counts them.
    const keptFrames = input.kept_frames;
    const figure = document.createElement('figure');
    const canvas = document.createElement('canvas');
    canvas.width = 1200;
    canvas.height = 100;
    canvas.className = 'waveform';
    const caption = document.createElement('figcaption');
    const share = input.frames ? 100 * keptFrames / input.frames : 0;
    caption.className = 'kept';
    caption.dataset.keptFrames = String(keptFrames);
    caption.dataset.frames = String(input.frames);
    caption.textContent = input.name + ': kept ' + (keptFrames / made.rate).toFixed(1) + ' s of ' +
        (input.frames / made.rate).toFixed(1) + ' s (' + Math.round(share) + ' %), threshold ' +
        input.threshold + ' on the 16-bit scale';
    figure.append(canvas, caption);
    box.appendChild(figure);
    const g = clear(canvas);
    const w = canvas.width, h = canvas.height, mid = h / 2;
    const x = (frame) => frame / Math.max(input.frames, 1) * w;
    const speech = new Uint8Array(w);
    g.fillStyle = '#eef5ea';
    for (let k = 0; k < input.kept.length; k += 2) {
      const from = x(input.kept[k]), to = x(input.kept[k + 1]);
      g.fillRect(from, 0, Math.max(1, to - from), h);
      for (let c = Math.floor(from); c < Math.ceil(to) && c < w; ++c) speech[c] = 1;
    }
    const envelope = envelopes[i];
    if (envelope) {
      const columns = envelope.length / 2;
      for (let c = 0; c < columns; ++c) {
        const lo = envelope[2 * c], hi = envelope[2 * c + 1];
        const at = Math.floor(c * w / columns);
        g.fillStyle = speech[at] ? '#3b9a4b' : '#b0b0b0';
        g.fillRect(at, mid - hi * mid, Math.max(1, w / columns), Math.max(1, (hi - lo) * mid));
      }
    }
    g.strokeStyle = '#d0632b';
    g.setLineDash([4, 4]);
    const t = input.threshold / 32768 * mid;
    g.beginPath();
    g.moveTo(0, mid - t); g.lineTo(w, mid - t);
    g.moveTo(0, mid + t); g.lineTo(w, mid + t);
    g.stroke();
    g.setLineDash([]);
  });
}

/// The rows of the edit list: [{talker, start, frames, source, from}].
function editRows(text) {
  const rows = [];
  let header = null;
  for (const line of text.split('\n')) {
    if (line === '' || line.startsWith('#')) continue;
    const fields = [];
    for (let i = 0; i <= line.length;) {
      if (line[i] === '"') {
        let value = '';
        for (++i; i < line.length; ++i) {
          if (line[i] === '"' && line[i + 1] === '"') { value += '"'; ++i; }
          else if (line[i] === '"') { ++i; break; }
          else value += line[i];
        }
        fields.push(value);
        ++i;
      } else {
        const end = line.indexOf(',', i);
        fields.push(line.slice(i, end < 0 ? line.length : end));
        i = end < 0 ? line.length + 1 : end + 1;
      }
    }
    if (!header) { header = fields; continue; }
    const row = Object.fromEntries(header.map((name, k) => [name, fields[k]]));
    rows.push({talker: Number(row.talker), start: Number(row.out_start), frames: Number(row.frames),
      source: row.source, from: Number(row.src_start)});
  }
  return rows;
}

let laneRows = [];
let laneLayout = null;

/// The babble's waveform over a lane per talker, each piece coloured by
/// the recording it came from.
function drawLanes(made, edits, envelope) {
  const canvas = $('lanes');
  laneRows = editRows(edits);
  const talkers = Math.max(1, ...laneRows.map((r) => r.talker));
  const top = 80, lane = Math.max(8, Math.min(24, Math.floor(320 / talkers)));
  canvas.height = top + 10 + talkers * lane;
  const g = clear(canvas);
  const w = canvas.width;
  const columns = envelope.length / 2;
  g.fillStyle = '#2a7ab8';
  for (let c = 0; c < columns; ++c) {
    const lo = envelope[2 * c], hi = envelope[2 * c + 1];
    g.fillRect(c * w / columns, top / 2 - hi * top / 2, Math.max(1, w / columns), Math.max(1, (hi - lo) * top / 2));
  }
  const sources = made.inputs.map((i) => i.name);
  const frames = Math.max(1, made.frames);
  laneLayout = {top: top + 10, lane, frames, rate: made.rate, width: w};
  g.globalAlpha = 0.85;
  for (const r of laneRows) {
    const k = Math.max(0, sources.indexOf(r.source));
    g.fillStyle = colours[k % colours.length];
    const x = r.start / frames * w;
    g.fillRect(x, top + 10 + (r.talker - 1) * lane + 1, Math.max(1, r.frames / frames * w - 1), lane - 2);
  }
  g.globalAlpha = 1;
}

function hoverLanes(event) {
  const tip = $('tip');
  if (!laneLayout) return;
  const canvas = $('lanes');
  const box = canvas.getBoundingClientRect();
  const x = (event.clientX - box.left) * canvas.width / box.width;
  const y = (event.clientY - box.top) * canvas.height / box.height;
  const talker = Math.floor((y - laneLayout.top) / laneLayout.lane) + 1;
  const frame = x / laneLayout.width * laneLayout.frames;
  const row = laneRows.find((r) => r.talker === talker && frame >= r.start && frame < r.start + r.frames);
  if (!row) { tip.hidden = true; return; }
  const s = (f) => (f / laneLayout.rate).toFixed(2) + ' s';
  tip.textContent = 'talker ' + row.talker + ' at ' + s(row.start) + ': ' + row.source + ' from ' +
      s(row.from) + ' to ' + s(row.from + row.frames);
  tip.style.left = (event.pageX + 12) + 'px';
  tip.style.top = (event.pageY + 12) + 'px';
  tip.hidden = false;
}

function axes(g, w, h, lines) {
  g.strokeStyle = '#ddd';
  g.fillStyle = '#666';
  g.font = '12px sans-serif';
  for (const [y, label] of lines) {
    g.beginPath(); g.moveTo(40, y); g.lineTo(w, y); g.stroke();
    g.fillText(label, 2, y + 4);
  }
}

/// The babble's RMS level each tenth of a second, in dBFS.
function drawLevels(made, levels) {
  const canvas = $('levels');
  const g = clear(canvas);
  const w = canvas.width, h = canvas.height;
  const y = (db) => Math.min(h, Math.max(0, -db / 60 * h));
  axes(g, w, h, [[y(-10), '-10'], [y(-20), '-20'], [y(-30), '-30'], [y(-40), '-40'], [y(-50), '-50']]);
  g.strokeStyle = '#2a7ab8';
  g.beginPath();
  levels.forEach((db, i) => {
    const x = 40 + i / Math.max(1, levels.length - 1) * (w - 40);
    if (i === 0) g.moveTo(x, y(db)); else g.lineTo(x, y(db));
  });
  g.stroke();
}

/// The babble's long-term spectrum against its recordings', on a scale of
/// octaves.
function drawSpectrum(made, babble, inputs) {
  const canvas = $('spectrum');
  const g = clear(canvas);
  const w = canvas.width, h = canvas.height;
  const bins = babble.length, nyquist = made.rate / 2;
  const x = (k) => 40 + Math.log2(Math.max(k, 1) * nyquist / bins / 50) / Math.log2(nyquist / 50) * (w - 40);
  // 90 dB down from the loudest band of either curve.
  const loudest = Math.max(...babble, ...inputs.flat());
  const top = Math.ceil((Number.isFinite(loudest) ? loudest : 0) / 10) * 10;
  const y = (db) => Math.min(h, Math.max(0, (top - db) / 90 * h));
  axes(g, w, h, [1, 2, 3, 4, 5, 6, 7, 8].map((k) => [y(top - 10 * k), String(top - 10 * k)]));
  const curve = (values, colour) => {
    g.strokeStyle = colour;
    g.beginPath();
    let started = false;
    for (let k = 1; k < values.length; ++k) {
      if (k * nyquist / bins < 50) continue;
      if (!started) { g.moveTo(x(k), y(values[k])); started = true; } else g.lineTo(x(k), y(values[k]));
    }
    g.stroke();
  };
  if (inputs.length) {
    const mean = babble.map((_, k) => 10 * Math.log10(inputs.reduce((s, v) => s + Math.pow(10, v[k] / 10), 0) / inputs.length));
    curve(mean, '#b0b0b0');
  }
  curve(babble, '#2a7ab8');
  g.fillStyle = '#2a7ab8';
  g.fillText('babble', w - 120, 16);
  g.fillStyle = '#888';
  g.fillText('recordings', w - 120, 32);
}

newWorker();
$('settings').addEventListener('submit', make);
$('recordings').addEventListener('change', readAhead);
$('target').addEventListener('change', readAhead);
$('cancel').addEventListener('click', cancel);
$('lanes').addEventListener('mousemove', hoverLanes);
$('lanes').addEventListener('mouseleave', () => { $('tip').hidden = true; });
