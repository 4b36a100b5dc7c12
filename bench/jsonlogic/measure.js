// The page expressions of bench_expression written for json-logic-js, node
// for node: the same operators where it has them, and the station's own
// (format, clamp, round, coalesce, present) added as json-logic operations,
// its way of extending the language. Tags and variables are fields of the
// data object, read with "var".
//
// Usage: node measure.js PASSES
// Prints one line of JSON: {"nsPerPass": wall time, "cpuNsPerPass": the
// process's CPU time (user and system), each the median of five timed runs,
// "results": the six results}. On a loaded machine only the CPU time is
// comparable with a measurement taken at another moment.
'use strict';
const jsonLogic = require('json-logic-js');

function roundHalfEven(x, digits) {
  const scale = Math.pow(10, digits);
  const scaled = x * scale;
  const floor = Math.floor(scaled);
  const diff = scaled - floor;
  const chosen = diff > 0.5 || (diff === 0.5 && floor % 2 !== 0) ? floor + 1 : floor;
  return chosen / scale;
}

jsonLogic.add_operation('format', (value, digits) =>
  value === null || value === undefined ? '\u2014' : typeof value === 'number' ? value.toFixed(digits) : null);
jsonLogic.add_operation('clamp', (x, lower, upper) => Math.min(Math.max(x, lower), upper));
jsonLogic.add_operation('round', roundHalfEven);
jsonLogic.add_operation('coalesce', (...values) => {
  for (const value of values)
    if (value !== null && value !== undefined) return value;
  return null;
});
jsonLogic.add_operation('present', (value) => value !== null && value !== undefined);

const rules = [
  {'+': [{'*': [{var: 'flow'}, 3.6]}, {var: 'offset'}]},
  {if: [{'>': [{var: 'level'}, 80]}, '#FF0000', {if: [{'<': [{var: 'level'}, 20]}, '#FFAA00', '#00FF00']}]},
  {format: [{'/': [{var: 'level'}, {var: 'scale'}]}, 2]},
  {and: [{present: [{var: 'pump'}]}, {'===': [{var: 'pump'}, true]}]},
  {clamp: [{'-': [{var: 'level'}, {'%': [{var: 'flow'}, 7]}]}, 0, 100]},
  {coalesce: [{var: 'missing'}, {round: [{var: 'flow'}, 1]}]},
];
const data = {flow: 42.25, level: 55, pump: true, offset: 1.5, scale: 4};

function pass() {
  let last;
  for (const rule of rules) last = jsonLogic.apply(rule, data);
  return last;
}

const passes = Math.max(1, parseInt(process.argv[2] || '200000', 10));
let sink = 0;
for (let i = 0; i < passes; ++i) sink += pass() ? 1 : 0; // warm-up: the JIT settles
const times = [];
const cpuTimes = [];
for (let run = 0; run < 5; ++run) {
  const start = process.hrtime.bigint();
  const cpuStart = process.cpuUsage();
  for (let i = 0; i < passes; ++i) sink += pass() ? 1 : 0;
  const cpu = process.cpuUsage(cpuStart);
  times.push(Number(process.hrtime.bigint() - start) / passes);
  cpuTimes.push(((cpu.user + cpu.system) * 1000) / passes);
}
const median = (values) => values.sort((a, b) => a - b)[2];
const results = rules.map((rule) => jsonLogic.apply(rule, data));
process.stdout.write(
  JSON.stringify({nsPerPass: median(times), cpuNsPerPass: median(cpuTimes), results, sink: sink > 0}) + '\n');
