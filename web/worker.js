// The page's work, off the page's thread: the run library (gorblet.wasm)
// makes the babble, and what the pictures show of it is measured here, so
// that the page stays responsive; the page ends a run by ending the worker.
'use strict';

importScripts('gorblet.js');

/// The module, once compiled and warmed: a short babble of a few seconds
/// of noise in bursts runs every loop of a run twenty times, so that the
/// browser's optimising compiler has taken them all before the first
/// recording comes. Run only a few times, they stayed in the first tier's
/// code through the first long run, which then took half as long again.
const ready = createGorblet().then((gorblet) => {
  growByDoubling(gorblet.FS.filesystems.MEMFS);
  const rate = 44100, frames = 3 * rate;
  const address = gorblet._malloc(frames * 2 * 2);
  const values = gorblet.HEAP16.subarray(address / 2, address / 2 + frames * 2);
  let seed = 1;
  for (let i = 0; i < frames * 2; ++i) {
    seed = (seed * 1103515245 + 12345) >>> 0;
    const burst = Math.floor(i / 2 / 4410) % 3 !== 2;
    values[i] = burst ? (seed >>> 16) - 32768 : 0;
  }
  // Both roads in: samples handed over, and a WAV file read by the reader.
  const wav = new Uint8Array(44 + frames * 4);
  const head = new DataView(wav.buffer);
  const text = (at, word) => [...word].forEach((c, i) => head.setUint8(at + i, c.charCodeAt(0)));
  text(0, 'RIFF'); head.setUint32(4, 36 + frames * 4, true); text(8, 'WAVEfmt ');
  head.setUint32(16, 16, true); head.setUint16(20, 1, true); head.setUint16(22, 2, true);
  head.setUint32(24, rate, true); head.setUint32(28, rate * 4, true); head.setUint16(32, 4, true);
  head.setUint16(34, 16, true); text(36, 'data'); head.setUint32(40, frames * 4, true);
  wav.set(new Uint8Array(values.buffer, values.byteOffset, values.byteLength), 44);
  gorblet.FS.writeFile('/tmp/warm-up.wav', wav);
  gorblet.addRecording('warm-up', address, frames, 2, rate, 16);
  gorblet.addFile('/tmp/warm-up.wav');
  for (let round = 0; round < 20; ++round)
    for (const input of ['warm-up', '/tmp/warm-up.wav'])
      gorblet.make(['--length', '3', '--talkers', '8', '--seed', '1', '--', input], () => {});
  gorblet.clearRecordings();
  gorblet.FS.unlink('/tmp/warm-up.wav');
  self.postMessage({ready: true});
  return gorblet;
});

/// Makes the module's in-memory files grow by doubling. Past 1 MiB they
/// grow by an eighth at a time, the whole copied each time: for the run's
/// WAV file of 10 MiB an eighth of the run's time went to those copies.
function growByDoubling(memfs) {
  memfs.expandFileStorage = (node, wanted) => {
    const had = node.contents ? node.contents.length : 0;
    if (had >= wanted) return;
    const contents = new Uint8Array(Math.max(wanted, 2 * had, 256));
    if (node.usedBytes > 0) contents.set(node.contents.subarray(0, node.usedBytes));
    node.contents = contents;
  };
}

/// The WAV file's samples, a Float32Array per channel at full scale 1:
/// 16, 24-bit PCM or 32-bit float, the formats the run writes.
function decodeWav(bytes) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  let at = 12;
  let format = 1, channels = 2, bits = 16, rate = 44100;
  while (at + 8 <= view.byteLength) {
    const id = String.fromCharCode(...bytes.subarray(at, at + 4));
    let size = view.getUint32(at + 4, true);
    const body = at + 8;
    if (id === 'fmt ') {
      format = view.getUint16(body, true);
      channels = view.getUint16(body + 2, true);
      rate = view.getUint32(body + 4, true);
      bits = view.getUint16(body + 14, true);
      if (format === 0xfffe) format = view.getUint16(body + 24, true);
    } else if (id === 'data') {
      const step = bits / 8;
      if (size === 0xffffffff || body + size > view.byteLength) size = view.byteLength - body;
      const frames = Math.floor(size / (step * channels));
      const out = Array.from({length: channels}, () => new Float32Array(frames));
      for (let i = 0, p = body; i < frames; ++i) {
        for (let c = 0; c < channels; ++c, p += step) {
          let v;
          if (format === 3) v = view.getFloat32(p, true);
          else if (bits === 16) v = view.getInt16(p, true) / 32768;
          else v = ((view.getUint8(p) | (view.getUint8(p + 1) << 8) | (view.getInt8(p + 2) << 16))) / 8388608;
          out[c][i] = v;
        }
      }
      return {channels: out, rate};
    }
    at = body + size + (size & 1);
  }
  return {channels: [], rate};
}

/// The level in dBFS of each `window` seconds, the RMS of all channels.
function levels(channels, rate, window) {
  const n = Math.max(1, Math.round(window * rate));
  const frames = channels.length ? channels[0].length : 0;
  const out = [];
  for (let from = 0; from < frames; from += n) {
    const to = Math.min(frames, from + n);
    let sum = 0;
    for (const ch of channels)
      for (let i = from; i < to; ++i) sum += ch[i] * ch[i];
    const mean = sum / ((to - from) * channels.length);
    out.push(mean > 0 ? 10 * Math.log10(mean) : -120);
  }
  return out;
}

/// The smallest and largest value of each of `columns` stretches of the
/// channels' mean, as [min, max] pairs.
function envelope(channels, columns) {
  const frames = channels.length ? channels[0].length : 0;
  const out = new Float32Array(2 * columns);
  for (let c = 0; c < columns; ++c) {
    const from = Math.floor(c * frames / columns), to = Math.max(from + 1, Math.floor((c + 1) * frames / columns));
    let lo = 0, hi = 0;
    for (let i = from; i < Math.min(to, frames); ++i) {
      let v = 0;
      for (const ch of channels) v += ch[i];
      v /= channels.length;
      if (v < lo) lo = v;
      if (v > hi) hi = v;
    }
    out[2 * c] = lo;
    out[2 * c + 1] = hi;
  }
  return out;
}

/// In place: the FFT of (re, im), their length a power of two.
function fft(re, im) {
  const n = re.length;
  for (let i = 1, j = 0; i < n; ++i) {
    let bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) {
      [re[i], re[j]] = [re[j], re[i]];
      [im[i], im[j]] = [im[j], im[i]];
    }
  }
  for (let len = 2; len <= n; len <<= 1) {
    const angle = -2 * Math.PI / len;
    const wr = Math.cos(angle), wi = Math.sin(angle);
    for (let i = 0; i < n; i += len) {
      let cr = 1, ci = 0;
      for (let k = 0; k < len / 2; ++k) {
        const a = i + k, b = a + len / 2;
        const tr = re[b] * cr - im[b] * ci, ti = re[b] * ci + im[b] * cr;
        re[b] = re[a] - tr; im[b] = im[a] - ti;
        re[a] += tr; im[a] += ti;
        const next = cr * wr - ci * wi;
        ci = cr * wi + ci * wr;
        cr = next;
      }
    }
  }
}

/// The long-term spectrum of the channels' mean: the power of Hann-windowed
/// blocks of `size` frames averaged (at most `most` blocks spread over the
/// whole), in dB against full scale, a value per bin up to half the rate.
function spectrum(channels, size = 2048, most = 400) {
  const frames = channels.length ? channels[0].length : 0;
  const power = new Float64Array(size / 2);
  const blocks = Math.floor(frames / size);
  if (blocks === 0) return Array.from(power, () => -120);
  const step = Math.max(1, Math.floor(blocks / most));
  const re = new Float64Array(size), im = new Float64Array(size);
  let counted = 0;
  // A full-scale sine in one band reads 0 dB.
  let windowSum = 0;
  for (let i = 0; i < size; ++i) windowSum += 0.5 - 0.5 * Math.cos(2 * Math.PI * i / size);
  const windowPower = windowSum * windowSum / 4;
  for (let b = 0; b < blocks; b += step) {
    for (let i = 0; i < size; ++i) {
      let v = 0;
      for (const ch of channels) v += ch[b * size + i];
      re[i] = (v / channels.length) * (0.5 - 0.5 * Math.cos(2 * Math.PI * i / size));
      im[i] = 0;
    }
    fft(re, im);
    for (let k = 0; k < size / 2; ++k) power[k] += re[k] * re[k] + im[k] * im[k];
    ++counted;
  }
  return Array.from(power, (p) => {
    const mean = p / counted / windowPower;
    return mean > 0 ? 10 * Math.log10(mean) : -120;
  });
}

/// The bytes of the files chosen, read as soon as they are chosen, while
/// the settings are set: a 3-minute WAV file takes a third of the run to
/// read. Keyed by what tells a file apart; a new choice replaces them.
let readAhead = new Map();
const fileKey = (file) => `${file.name}\n${file.size}\n${file.lastModified}`;

function fileBytes(file) {
  const known = readAhead.get(fileKey(file));
  if (known) return known;
  return new Uint8Array(new FileReaderSync().readAsArrayBuffer(file));
}

/// Grows the module's memory for a run over recordings of `bytes` bytes,
/// and touches its pages: the first run over a long recording spent a
/// third of its time on the system's first touch of the pages it grew
/// into, which later runs reuse.
function prepareMemory(gorblet, bytes) {
  const wanted = Math.min(2 * bytes + (16 << 20), 512 << 20);
  const address = gorblet._malloc(wanted);
  if (!address) return;
  gorblet.HEAPU8.fill(0, address, address + wanted);
  gorblet._free(address);
}

self.onmessage = async (event) => {
  if (event.data.chosen) {
    const next = new Map();
    let bytes = 0;
    for (const file of event.data.chosen) {
      try {
        next.set(fileKey(file), fileBytes(file));
        bytes += file.size;
      } catch (e) {
        // Read again when the run needs it, which then says why it cannot.
      }
    }
    readAhead = next;
    prepareMemory(await ready, bytes);
    return;
  }
  const {args, recordings} = event.data;
  const gorblet = await ready;
  const began = performance.now();
  const times = {};
  gorblet.clearRecordings();
  for (const r of recordings) {
    if (r.channels) {
      const count = r.channels.length, frames = r.channels[0].length;
      // A 16-bit recording decodes to values on the 16-bit grid: handed
      // over as 16-bit values, it is read as the command line reads its file.
      const grid = r.channels.every((channel) => {
        for (let i = 0; i < frames; ++i) {
          const v = channel[i] * 32768;
          if (v !== Math.round(v) || v < -32768 || v > 32767) return false;
        }
        return true;
      });
      const address = gorblet._malloc(frames * count * (grid ? 2 : 4));
      const values = grid ? gorblet.HEAP16.subarray(address / 2, address / 2 + frames * count)
                          : gorblet.HEAPF32.subarray(address / 4, address / 4 + frames * count);
      const scale = grid ? 32768 : 1;
      r.channels.forEach((channel, c) => {
        for (let i = 0; i < frames; ++i) values[i * count + c] = channel[i] * scale;
      });
      gorblet.addRecording(r.name, address, frames, count, r.rate, grid ? 16 : 32);
    } else {
      gorblet.addFile(r.name);
    }
  }
  // The files themselves, read whole in one go (the reader's many small
  // reads of a File cost more than the copy), under their own names in the
  // working folder: the run's messages name them so. Their bytes become the
  // files' contents, not copied, and the run only reads them.
  gorblet.FS.mkdir('/in');
  gorblet.FS.chdir('/in');
  for (const r of recordings) {
    if (!r.file) continue;
    r.bytes = fileBytes(r.file);
    gorblet.FS.writeFile(r.name, r.bytes, {canOwn: true});
  }
  times.handedMs = performance.now() - began;
  let shown = 0;
  const made = JSON.parse(gorblet.make(args, (phase, done, total) => {
    const now = performance.now();
    if (now - shown < 50 && done < total) return;
    shown = now;
    self.postMessage({progress: {phase, done, total}});
  }));
  const madeMs = performance.now() - began;
  for (const r of recordings)
    if (r.file) gorblet.FS.unlink(r.name);
  gorblet.FS.chdir('/');
  gorblet.FS.rmdir('/in');
  if (made.error) {
    self.postMessage({error: made.error, ms: madeMs});
    return;
  }
  // Each read of a file is one copy, the first handed over as it is.
  const wav = gorblet.FS.readFile(gorblet.outputPath());
  const edits = gorblet.FS.readFile(gorblet.editsPath(), {encoding: 'utf8'});
  gorblet.clearRecordings();
  // The file first, to be heard at once; its pictures follow.
  times.runMs = madeMs - times.handedMs;
  self.postMessage({made, wav, edits, ms: madeMs, times}, [wav.buffer]);
  const output = decodeWav(gorblet.FS.readFile(gorblet.outputPath()));
  const pictures = {
    levels: levels(output.channels, output.rate, 0.1),
    envelope: envelope(output.channels, 1200),
    spectrum: spectrum(output.channels),
    inputSpectra: [],
    inputEnvelopes: [],
  };
  // The recordings' own samples: as decoded, or read from their WAV files.
  for (const input of made.inputs) {
    const r = recordings.find((x) => x.name === input.name);
    const channels = r && (r.channels || decodeWav(r.bytes).channels);
    pictures.inputEnvelopes.push(channels && channels.length ? envelope(channels, 1200) : null);
    if (channels && channels.length) pictures.inputSpectra.push(spectrum(channels));
  }
  self.postMessage({pictures});
};
