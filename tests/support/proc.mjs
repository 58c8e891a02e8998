// Processes as /proc shows them, shared by the end-to-end suites and the
// benchmarks.
import { readFileSync, readdirSync } from 'node:fs';

// The name (cut to 15 characters by the kernel) and the fields after it of
// /proc/<pid>/stat: fields[1] is the parent, fields[11] to [14] the CPU ticks.
export function procStat(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  return { comm: stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')')),
    fields: stat.slice(stat.lastIndexOf(')') + 2).split(' ') };
}

export function childrenOf(pid) {
  const out = [];
  for (const d of readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      if (Number(procStat(d).fields[1]) === pid) out.push(Number(d));
    } catch { /* gone meanwhile */ }
  }
  return out;
}

// The first line a child process writes to one of its streams, trimmed; all
// it wrote, perhaps nothing, when it ends before a line is done.
export function firstLine(proc, stream) {
  return new Promise((resolve) => {
    let out = '';
    stream.on('data', (d) => {
      out += d;
      if (out.includes('\n')) resolve(out.trim());
    });
    proc.on('exit', () => resolve(out.trim()));
  });
}

// The process and all its descendants, parents before children.
export function processTree(pid) {
  const all = [pid];
  for (let i = 0; i < all.length; i++) all.push(...childrenOf(all[i]));
  return all;
}
