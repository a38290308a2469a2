#!/usr/bin/env node
// `make test-agents`: the real Claude Code and Codex, pinned and installed from
// npm into the build folder, driven in a private tmux server against the
// loopback model stub beside this file (model-stub.js), while
// `brindleaf --dump-status-json` is polled with the same HOME and CODEX_HOME.
// Each check compares what the agent's screen shows, and when, with what
// brindleaf reports, and when:
//
//   Claude Code  a startup dialog, a Bash permission prompt and a question
//                (AskUserQuestion) show as waiting within 1 s of appearing on
//                the screen; the session works after each answer and is no
//                longer working once the answer is on the screen.
//   Codex        an escalated command's approval and a question
//                (request_user_input) show as waiting; a 15 s escalated
//                command that a "don't ask again" rule allowed shows as working
//                (not waiting) all along; the session's process is the Codex in
//                the terminal (not its npm launcher, daemon or updater).
//
// Everything lives in one temporary folder (HOME, XDG folders, CODEX_HOME, the
// tmux socket, the projects); on any exit the agents, the Codex daemon and its
// updater (which outlive Codex), their sockets in /tmp/codex-daemon-UID,
// Claude Code's task folder in /tmp/claude-UID, the tmux server and the stub
// are ended or removed. Not part of `make test`: it takes about a minute and
// needs the npm registry once.
//
// Usage: run-agents.js --agents=DIR --brindleaf=PATH
//                      [--claude-version=V] [--codex-version=V] [--keep]
// --keep leaves the temporary folder for a look afterwards.
'use strict';

const childProcess = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');

const options = Object.fromEntries(process.argv.slice(2).map((arg) => {
  const m = /^--([^=]+)(?:=(.*))?$/.exec(arg);
  if (!m) throw new Error(`unknown argument ${arg}`);
  return [m[1], m[2] === undefined ? true : m[2]];
}));
const agentsDir = path.resolve(options.agents || 'build/agents');
const brindleaf = path.resolve(options.brindleaf || 'build/release/app/brindleaf');
const claudeVersion = options['claude-version'] || '2.1.341';
const codexVersion = options['codex-version'] || '0.171.0';

// Bounds. The one the checks are about: a prompt shows as waiting within
// WAIT_BOUND_MS of appearing on the screen. The others only keep a broken run
// from hanging.
const WAIT_BOUND_MS = 1000;
const STATE_BOUND_MS = 5000;
const SCREEN_BOUND_MS = 30000;
const POLL_MS = 100;

const t0 = Date.now();
const stamp = (t = Date.now()) => `+${((t - t0) / 1000).toFixed(3).padStart(7)}s`;
const say = (text) => console.log(`[${stamp()}] ${text}`);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const results = [];
function check(name, ok, detail) {
  results.push({name, ok, detail});
  console.log(`${ok ? 'PASS' : 'FAIL'}: ${name}${detail ? ` (${detail})` : ''}`);
}

// ---- Install (cached) -------------------------------------------------------

function installedVersion(pkg) {
  try {
    return JSON.parse(fs.readFileSync(path.join(agentsDir, 'node_modules', pkg, 'package.json'), 'utf8')).version;
  } catch {
    return null;
  }
}

function install() {
  const wanted = {'@anthropic-ai/claude-code': claudeVersion, '@openai/codex': codexVersion};
  const missing = Object.entries(wanted).filter(([pkg, v]) => installedVersion(pkg) !== v);
  if (missing.length) {
    say(`installing ${missing.map(([p, v]) => `${p}@${v}`).join(' ')} into ${agentsDir}`);
    fs.mkdirSync(agentsDir, {recursive: true});
    childProcess.execFileSync('npm', ['install', '--no-audit', '--no-fund', '--loglevel=error', '--prefix', agentsDir,
                                      ...Object.entries(wanted).map(([p, v]) => `${p}@${v}`)],
                              {stdio: ['ignore', 'inherit', 'inherit']});
  } else {
    say(`Claude Code ${claudeVersion} and Codex ${codexVersion} already in ${agentsDir}`);
  }
  const bin = path.join(agentsDir, 'node_modules', '.bin');
  for (const [name, v] of [['claude', claudeVersion], ['codex', codexVersion]]) {
    const out = childProcess.execFileSync(path.join(bin, name), ['--version'], {encoding: 'utf8', timeout: 30000,
                                                                                  env: agentEnv});
    if (!out.includes(v)) throw new Error(`${name} --version says ${out.trim()}, not ${v}`);
  }
  return bin;
}

// ---- The private world --------------------------------------------------------

const root = fs.mkdtempSync(path.join(os.tmpdir(), 'brindleaf-agents-'));
const home = path.join(root, 'home');
const codexHome = path.join(home, '.codex');
const claudeProject = path.join(root, 'claude-project');
const codexProject = path.join(root, 'codex-project');
const tmuxSocket = path.join(root, 'tmux.sock');
const runtimeDir = path.join(root, 'run');
const apiKey = 'sk-ant-api03-brindleaf-stub-0123456789abcdef';
for (const dir of [home, codexHome, path.join(home, '.claude'), claudeProject, codexProject]) {
  fs.mkdirSync(dir, {recursive: true});
}
fs.mkdirSync(runtimeDir, {mode: 0o700});

const agentEnv = {
  PATH: process.env.PATH,
  LANG: 'C.UTF-8',
  TERM: 'xterm-256color',
  HOME: home,
  XDG_CONFIG_HOME: path.join(home, '.config'),
  XDG_DATA_HOME: path.join(home, '.local/share'),
  XDG_STATE_HOME: path.join(home, '.local/state'),
  XDG_CACHE_HOME: path.join(home, '.cache'),
  XDG_RUNTIME_DIR: runtimeDir,
  CODEX_HOME: codexHome,
  ANTHROPIC_API_KEY: apiKey,
  DISABLE_TELEMETRY: '1',
  DISABLE_ERROR_REPORTING: '1',
  DISABLE_AUTOUPDATER: '1',
  CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC: '1',
};

// brindleaf takes the home folder from the user database, as it should: a
// passwd file through nss_wrapper gives this user our temporary home there.
const brindleafEnv = {
  ...agentEnv,
  LD_PRELOAD: 'libnss_wrapper.so',
  NSS_WRAPPER_PASSWD: path.join(root, 'passwd'),
  NSS_WRAPPER_GROUP: path.join(root, 'group'),
};
fs.writeFileSync(brindleafEnv.NSS_WRAPPER_PASSWD,
                 `${os.userInfo().username}:x:${process.getuid()}:${process.getgid()}:Agents:${home}:/bin/sh\n`);
fs.writeFileSync(brindleafEnv.NSS_WRAPPER_GROUP, `agents:x:${process.getgid()}:\n`);

let stub = null;
const cleanupSteps = [];
let cleanedUp = false;

function processStartTicks(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2).split(' ')[19];
  } catch {
    return null;
  }
}

function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

// Every process whose command line names our temporary folder: the agents
// (their cwd is inside it), the Codex daemon and its updater (run from
// CODEX_HOME/packages), whatever they started with our paths.
function ourProcesses() {
  const pids = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry) || Number(entry) === process.pid) continue;
    try {
      const cmd = fs.readFileSync(`/proc/${entry}/cmdline`, 'utf8');
      const cwd = fs.readlinkSync(`/proc/${entry}/cwd`);
      if (cmd.includes(root) || cwd.startsWith(root)) pids.push(Number(entry));
    } catch {
      // gone, or not ours to look at
    }
  }
  return pids;
}

// The Codex daemon and its updater, as their pid files name them, when the
// process with that pid is still the one that wrote the file.
function codexDaemonPids() {
  const pids = [];
  for (const file of ['daemon.pid', 'daemon-updater.pid']) {
    try {
      const record = JSON.parse(fs.readFileSync(path.join(codexHome, 'app-server-daemon', file), 'utf8'));
      const ticks = record.processIdentity && String(record.processIdentity.startTicks);
      if (record.pid && processStartTicks(record.pid) === ticks) pids.push(record.pid);
    } catch {
      // no daemon was started
    }
  }
  return pids;
}

function codexDaemonSockets() {
  const sockets = [];
  for (const link of [path.join(codexHome, 'app-server-control', 'app-server-control.sock'),
                      path.join(codexHome, 'app-server-daemon', 'daemon-updater.sock')]) {
    try {
      sockets.push(path.resolve(path.dirname(link), fs.readlinkSync(link)));
    } catch {
      // never made
    }
  }
  return sockets;
}

function killAndWait(pids, what) {
  const deadline = (ms) => Date.now() + ms;
  for (const [signal, ms] of [['SIGTERM', 3000], ['SIGKILL', 2000]]) {
    const left = pids.filter(alive);
    if (!left.length) return;
    for (const pid of left) {
      try {
        process.kill(pid, signal);
      } catch {
        // already gone
      }
    }
    const until = deadline(ms);
    while (Date.now() < until && pids.some(alive)) childProcess.execFileSync('sleep', ['0.05']);
  }
  const stuck = pids.filter(alive);
  if (stuck.length) console.log(`cleanup: ${what} ${stuck.join(' ')} did not end`);
}

// The steps run last pushed first: the stub, the tmux server, every process
// left, then their folders.
function cleanup() {
  if (cleanedUp) return;
  cleanedUp = true;
  for (const step of cleanupSteps.reverse()) {
    try {
      step();
    } catch (e) {
      console.log(`cleanup: ${e.message}`);
    }
  }
}

cleanupSteps.push(() => {
  if (options.keep) {
    console.log(`kept ${root}`);
  } else {
    fs.rmSync(root, {recursive: true, force: true});
  }
});
// Claude Code keeps its tasks' output in /tmp/claude-UID/<project key>/
// (where brindleaf looks for it too): our project's folder goes, and the
// shared folder when this run made it.
const claudeTasks = `/tmp/claude-${process.getuid()}`;
const claudeTasksWasThere = fs.existsSync(claudeTasks);
cleanupSteps.push(() => {
  fs.rmSync(path.join(claudeTasks, claudeProject.replace(/[^A-Za-z0-9]/g, '-')), {recursive: true, force: true});
  if (!claudeTasksWasThere) {
    try {
      fs.rmdirSync(claudeTasks);
    } catch {
      // not made, or in use by another Claude Code of this user
    }
  }
});
const daemonFolder = `/tmp/codex-daemon-${process.getuid()}`;
const daemonFolderWasThere = fs.existsSync(daemonFolder);
cleanupSteps.push(() => {
  // The daemon's folder is shared by every CODEX_HOME of this user: only our
  // own sockets go (the daemon removes them itself when it ends in time), and
  // the folder only when this run made it and nothing else is left in it. A
  // daemon can still be starting when the agents end: look again until none
  // of ours is left.
  const sockets = codexDaemonSockets();
  for (let round = 0; round < 3; ++round) {
    const pids = [...new Set([...codexDaemonPids(), ...ourProcesses()])];
    if (!pids.length) break;
    killAndWait(pids, 'processes');
    childProcess.execFileSync('sleep', ['0.3']);
  }
  for (const socket of [...sockets, ...codexDaemonSockets()]) {
    for (const file of [socket, `${socket}.lock`]) fs.rmSync(file, {force: true});
  }
  if (!daemonFolderWasThere) {
    try {
      fs.rmdirSync(daemonFolder);
    } catch {
      // not made, or another Codex of this user has its daemon there now
    }
  }
});
cleanupSteps.push(() => {
  childProcess.spawnSync('tmux', ['-S', tmuxSocket, 'kill-server'], {stdio: 'ignore', timeout: 5000});
});
cleanupSteps.push(() => {
  if (stub && stub.exitCode === null) stub.kill('SIGTERM');
});

process.on('exit', cleanup);
for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
  process.on(signal, () => {
    console.log(`stopped by ${signal}`);
    process.exit(2);
  });
}

// ---- The stub ---------------------------------------------------------------

async function startStub() {
  const portFile = path.join(root, 'stub.port');
  stub = childProcess.spawn(process.execPath, [path.join(__dirname, 'model-stub.js'), portFile,
                                               path.join(root, 'stub.log')],
                            {stdio: ['ignore', 'inherit', 'inherit']});
  const until = Date.now() + 10000;
  while (Date.now() < until) {
    if (fs.existsSync(portFile)) return Number(fs.readFileSync(portFile, 'utf8'));
    if (stub.exitCode !== null) break;
    await sleep(50);
  }
  throw new Error('the model stub did not start listening');
}

function configure(port) {
  agentEnv.ANTHROPIC_BASE_URL = `http://127.0.0.1:${port}`;
  brindleafEnv.ANTHROPIC_BASE_URL = agentEnv.ANTHROPIC_BASE_URL;
  // Onboarding done and this key accepted (its last 20 characters), the
  // project trusted: the trust dialog comes before Claude Code writes its
  // session file, so it could not be told from the registry anyway. The
  // permission mode is the manual one (the default otherwise asks a classifier
  // instead of the user); at start Claude Code then offers auto mode in a
  // dialog, which is the startup dialog this rig checks.
  fs.writeFileSync(path.join(home, '.claude.json'), JSON.stringify({
    hasCompletedOnboarding: true,
    theme: 'dark',
    numStartups: 1,
    customApiKeyResponses: {approved: [apiKey.slice(-20)], rejected: []},
    projects: {[claudeProject]: {hasTrustDialogAccepted: true, allowedTools: []}},
  }, null, 2));
  fs.writeFileSync(path.join(home, '.claude', 'settings.json'),
                   JSON.stringify({permissions: {defaultMode: 'default'}}, null, 2));
  // Codex: the stub as its model provider, the project trusted, commands run
  // in the sandbox and an escalated one asks; the question tool outside plan
  // mode.
  fs.writeFileSync(path.join(codexHome, 'config.toml'), `model = "stub-model"
model_provider = "stub"
approval_policy = "on-request"
sandbox_mode = "workspace-write"
check_for_update_on_startup = false

[model_providers.stub]
name = "Stub"
base_url = "http://127.0.0.1:${port}/v1"
wire_api = "responses"
requires_openai_auth = false

[projects."${codexProject}"]
trust_level = "trusted"

[features]
default_mode_request_user_input = true

[analytics]
enabled = false
`);
}

// ---- tmux ---------------------------------------------------------------------

function tmux(...args) {
  return childProcess.execFileSync('tmux', ['-S', tmuxSocket, ...args], {encoding: 'utf8', env: agentEnv,
                                                                         timeout: 10000});
}

function startAgent(window, cwd, argv) {
  const conf = path.join(root, 'tmux.conf');
  fs.writeFileSync(conf, 'set -g remain-on-exit on\nset -g focus-events on\nset -g history-limit 5000\n');
  const started = fs.existsSync(tmuxSocket) &&
                  childProcess.spawnSync('tmux', ['-S', tmuxSocket, 'has-session'], {stdio: 'ignore'}).status === 0;
  if (started) {
    tmux('new-window', '-d', '-n', window, '-c', cwd, '--', ...argv);
  } else {
    tmux('-f', conf, 'new-session', '-d', '-s', 'agents', '-n', window, '-x', '160', '-y', '50', '-c', cwd, '--',
         ...argv);
  }
  return Number(tmux('display-message', '-p', '-t', `agents:${window}`, '#{pane_pid}').trim());
}

function screen(window) {
  try {
    return tmux('capture-pane', '-p', '-t', `agents:${window}`);
  } catch {
    return '';
  }
}

function keys(window, ...names) {
  tmux('send-keys', '-t', `agents:${window}`, ...names);
}

async function type(window, text) {
  tmux('send-keys', '-t', `agents:${window}`, '-l', text);
  await sleep(300);
  keys(window, 'Enter');
}

function excerpt(text, pattern) {
  const line = text.split('\n').filter((l) => pattern.test(l)).pop();
  return line ? line.trim() : '';
}

// Waits until the window's screen matches `pattern` (and not `unless`);
// returns when it first did.
async function waitScreen(window, what, pattern, {unless = null, bound = SCREEN_BOUND_MS, show = pattern} = {}) {
  const until = Date.now() + bound;
  let last = '';
  while (Date.now() < until) {
    const before = Date.now();
    last = screen(window);
    if (pattern.test(last) && !(unless && unless.test(last))) {
      const line = excerpt(last, show);
      say(`screen ${window}: ${what}${line ? `: "${line}"` : ''}`);
      return before;
    }
    await sleep(POLL_MS);
  }
  say(`screen ${window}: no ${what} within ${bound / 1000} s; the screen shows:\n${indent(last)}`);
  return null;
}

const indent = (text) => text.split('\n').filter((l) => l.trim()).map((l) => `    | ${l}`).join('\n');

// Waits until the stub has handed out a reply matching `pattern`.
async function waitStubLog(what, pattern, bound = SCREEN_BOUND_MS) {
  const until = Date.now() + bound;
  while (Date.now() < until) {
    const before = Date.now();
    let text = '';
    try {
      text = fs.readFileSync(path.join(root, 'stub.log'), 'utf8');
    } catch {
      // not yet written
    }
    if (pattern.test(text)) {
      say(`stub: ${what}`);
      return before;
    }
    await sleep(POLL_MS);
  }
  say(`stub: no ${what} within ${bound / 1000} s`);
  return null;
}

// ---- brindleaf ------------------------------------------------------------------

// The agent's own id of the session the rig drives: Claude Code's from its
// session registry, Codex's from its rollout's name. Null before it exists.
function agentSessionId(provider) {
  try {
    if (provider === 'Claude Code') {
      const folder = path.join(home, '.claude', 'sessions');
      for (const name of fs.readdirSync(folder).filter((n) => n.endsWith('.json'))) {
        const record = readRegistry(path.join(folder, name));
        if (record && record.sessionId) return record.sessionId;
      }
    } else {
      const rollouts = [];
      const walk = (dir) => {
        for (const entry of fs.readdirSync(dir, {withFileTypes: true})) {
          const full = path.join(dir, entry.name);
          if (entry.isDirectory()) walk(full);
          else if (/^rollout-.*\.jsonl$/.test(entry.name)) rollouts.push(full);
        }
      };
      walk(path.join(codexHome, 'sessions'));
      const newest = rollouts.sort((a, b) => fs.statSync(a).mtimeMs - fs.statSync(b).mtimeMs).pop();
      if (newest) return path.basename(newest, '.jsonl').slice(-36);
    }
  } catch {
    // not there yet
  }
  return null;
}

function readRegistry(file) {
  try {
    return JSON.parse(fs.readFileSync(file, 'utf8'));
  } catch {
    return null; // gone, or caught mid-write
  }
}

// What Claude Code's own registry says now, for the log beside brindleaf's.
let lastRegistryText = null;
function sayRegistry() {
  let text = 'no session file';
  try {
    const folder = path.join(home, '.claude', 'sessions');
    const names = fs.readdirSync(folder).filter((n) => n.endsWith('.json'));
    if (names.length) {
      text = names.map((n) => {
        const r = readRegistry(path.join(folder, n));
        if (!r) return `${n}: unreadable`;
        return `${n}: ${r.status === undefined ? 'no status' : r.status}${r.waitingFor ? ` (${r.waitingFor})` : ''}`;
      }).join('; ');
    }
  } catch {
    // no folder yet
  }
  if (text !== lastRegistryText) say(`Claude Code's registry: ${text}`);
  lastRegistryText = text;
}

// One look: the state brindleaf gives the session the rig drives (all of
// `provider`'s sessions while its id is not known yet).
function look(provider) {
  if (provider === 'Claude Code') sayRegistry();
  const id = agentSessionId(provider);
  const started = Date.now();
  const run = childProcess.spawnSync(brindleaf, ['--dump-status-json'], {encoding: 'utf8', env: brindleafEnv,
                                                                         timeout: 10000});
  const at = Date.now();
  if (run.status !== 0) {
    return {started, at, state: 'error', text: `exit ${run.status}: ${(run.stderr || '').trim().slice(0, 300)}`};
  }
  let status;
  try {
    status = JSON.parse(run.stdout);
  } catch (e) {
    return {started, at, state: 'error', text: `unparsable output: ${e.message}`};
  }
  const all = (status.sessions || []).filter((s) => s.provider === provider);
  const ours = id ? all.filter((s) => s.id === id) : all;
  const others = all.filter((s) => !ours.includes(s));
  const state = ours.some((s) => s.needsUserAttention) ? 'waiting' : ours.length ? 'working' : 'idle';
  const pids = ours.map((s) => (s.resourceUsage ? s.resourceUsage.pid : null));
  const describe = (s) => `${s.shortID} ${s.needsUserAttention ? 'waiting' : 'working'}, evidence "${s.evidence}"`;
  let text = ours.length ? ours.map(describe).join('; ') : 'no active session';
  if (others.length) text += ` (and sessions not driven here: ${others.map(describe).join('; ')})`;
  return {started, at, state, text, pids};
}

// Polls brindleaf until `accept` holds for a look taken after `since`, or
// until since + bound. Says every change of what brindleaf reports.
async function waitBrindleaf(provider, accept, since, bound) {
  const until = since + bound;
  let last = null;
  for (;;) {
    const seen = look(provider);
    if (!last || seen.text !== last.text) say(`brindleaf: ${provider}: ${seen.state}: ${seen.text}`);
    last = seen;
    if (seen.started >= since && accept(seen.state)) return seen;
    if (seen.at > until) return {...seen, missed: true};
    await sleep(POLL_MS);
  }
}

async function checkWaiting(name, provider, screenAt, bound) {
  if (screenAt === null) {
    check(name, false, 'the prompt never showed on the screen');
    return;
  }
  const seen = await waitBrindleaf(provider, (s) => s === 'waiting', screenAt, bound);
  const delay = ((seen.at - screenAt) / 1000).toFixed(3);
  check(name, !seen.missed,
        seen.missed ? `brindleaf still says ${seen.state} ${delay} s after the screen showed it: ${seen.text}`
                    : `brindleaf said waiting ${delay} s after the screen showed it`);
}

async function checkState(name, provider, wanted, since) {
  const seen = await waitBrindleaf(provider, (s) => wanted.includes(s), since, STATE_BOUND_MS);
  const delay = ((seen.at - since) / 1000).toFixed(3);
  check(name, !seen.missed,
        seen.missed ? `brindleaf says ${seen.state} ${delay} s later: ${seen.text}`
                    : `brindleaf said ${seen.state} ${delay} s later`);
}

// ---- Claude Code ----------------------------------------------------------------

const CLAUDE_PROMPT = /\? for shortcuts|manual mode on/;

async function claudeScenario(bin) {
  say('--- Claude Code');
  startAgent('claude', claudeProject, [path.join(bin, 'claude')]);
  const claude = 'Claude Code';

  const dialogAt = await waitScreen('claude', 'the startup dialog', /Make auto mode your default permission mode\?/,
                                    {bound: 20000});
  await checkWaiting('Claude: the startup dialog shows as waiting', claude, dialogAt, WAIT_BOUND_MS);
  if (dialogAt !== null) {
    keys('claude', 'Down');
    await sleep(200);
    await waitScreen('claude', 'the manual mode chosen', /❯ No, keep manual mode/, {bound: 5000});
    keys('claude', 'Enter');
  }
  const readyAt = await waitScreen('claude', 'the prompt', CLAUDE_PROMPT, {unless: /enter to confirm/});
  if (readyAt === null) throw new Error('Claude Code never showed its prompt');
  await checkState('Claude: before the first prompt nothing is working', claude, ['idle'], readyAt);

  // A Bash call that needs the user's permission; once allowed, the command
  // (sleep 3) and the model's answer (3 s) keep the session working.
  await type('claude', 'brindleaf-bash: please run the command');
  const permissionAt = await waitScreen('claude', 'the permission prompt', /Do you want to proceed\?/);
  await checkWaiting('Claude: the Bash permission prompt shows as waiting within 1 s', claude, permissionAt,
                     WAIT_BOUND_MS);
  keys('claude', 'Enter');
  const allowedAt = await waitScreen('claude', 'the permission prompt gone', /.*/,
                                    {unless: /Do you want to proceed\?/, show: /Running|⎿/});
  await checkState('Claude: working after the permission was given', claude, ['working'], allowedAt);
  const bashDoneAt = await waitScreen('claude', 'the final answer', /Stub finished \(1 tool results\)/);
  await checkState('Claude: not working once the answer is on the screen', claude, ['idle'], bashDoneAt ?? Date.now());

  // A question.
  await type('claude', 'brindleaf-question: please ask me');
  const questionAt = await waitScreen('claude', 'the question', /Which colour should the stub paint\?/);
  await checkWaiting('Claude: the question shows as waiting within 1 s', claude, questionAt, WAIT_BOUND_MS);
  keys('claude', 'Enter');
  const answeredAt = await waitScreen('claude', 'the question answered', /Answered Claude's questions|→ Green/);
  await checkState('Claude: working after the answer', claude, ['working'], answeredAt ?? Date.now());
  const questionDoneAt = await waitScreen('claude', 'the final answer',
                                          /Answered[\s\S]*Stub finished \(1 tool results\)/,
                                          {show: /Stub finished[^\n]*$/});
  await checkState('Claude: idle at the end', claude, ['idle'], questionDoneAt ?? Date.now());

  keys('claude', 'C-d');
  await sleep(300);
  keys('claude', 'C-d');
  await waitScreen('claude', 'Claude Code ending', /claude --resume|Pane is dead/, {bound: 10000});
}

// ---- Codex ------------------------------------------------------------------------

function parentOf(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
  } catch {
    return null;
  }
}

function commandOf(pid) {
  try {
    return fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').join(' ').trim();
  } catch {
    return '';
  }
}

// The terminal's Codex: the child of the pane's process (the npm launcher,
// node) that runs the codex program.
function codexTerminalPid(panePid) {
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry) || parentOf(entry) !== panePid) continue;
    if (path.basename(commandOf(entry).split(' ')[0]) === 'codex') return Number(entry);
  }
  return null;
}

// The session's process in brindleaf's status is the terminal's Codex, not
// the launcher, nor the daemon or its updater (children of that Codex).
async function checkCodexProcess(panePid) {
  const name = 'Codex: the session\'s process is the Codex in the terminal';
  const want = codexTerminalPid(panePid);
  if (want === null) {
    check(name, false, `no codex process under the pane's process ${panePid}`);
    return;
  }
  const until = Date.now() + STATE_BOUND_MS;
  let seen = null;
  for (;;) {
    seen = look('Codex');
    if (seen.pids.length === 1 && seen.pids[0] === want) break;
    if (Date.now() > until) break;
    await sleep(POLL_MS);
  }
  const whose = (pid) => (pid === null ? 'none' : pid === panePid ? `${pid}, the launcher (node)`
                                                                   : `${pid}: ${commandOf(pid) || 'gone'}`);
  check(name, seen.pids.length === 1 && seen.pids[0] === want,
        `the Codex in the terminal is ${want}; brindleaf says ${seen.pids.length ? seen.pids.map(whose).join('; ')
                                                                                 : 'no session'}`);
}

async function codexScenario(bin) {
  say('--- Codex');
  const panePid = startAgent('codex', codexProject, [path.join(bin, 'codex')]);
  const codex = 'Codex';
  const readyAt = await waitScreen('codex', 'the prompt', /Ask Codex to do anything|\? for shortcuts/);
  if (readyAt === null) throw new Error('Codex never showed its prompt');

  // An escalated `sleep 1`: the approval, allowed for good ("don't ask
  // again", which writes a prefix rule for `sleep`); then an escalated
  // `sleep 15` that the rule allows without asking.
  await type('codex', 'brindleaf-escalate: please run the commands');
  const approvalAt = await waitScreen('codex', 'the approval', /Would you like to run the following command\?/);
  await checkWaiting('Codex: the approval of an escalated command shows as waiting', codex, approvalAt,
                     WAIT_BOUND_MS);
  await checkCodexProcess(panePid);
  keys('codex', 'p');
  const longAt = await waitStubLog('the model asking for the escalated `sleep 15`', /exec_command.*sleep 15/);
  if (longAt === null) {
    check('Codex: the 15 s command allowed by a rule shows as working all along', false, 'it never ran');
  } else {
    const looks = [];
    let asked = false;
    let shownOnce = false;
    for (;;) {
      const shown = screen('codex');
      if (/Would you like to run the following command\?/.test(shown)) asked = true;
      if (!shownOnce && Date.now() - longAt > 2000) {
        shownOnce = true;
        say(`screen codex: while the allowed command runs:\n${indent(shown)}`);
      }
      if (/Ran sleep 15/.test(shown) || Date.now() - longAt > 30000) break;
      const seen = look(codex);
      if (!looks.length || seen.text !== looks[looks.length - 1].text) {
        say(`brindleaf: ${codex}: ${seen.state}: ${seen.text}`);
      }
      looks.push(seen);
      await sleep(250);
    }
    say('screen codex: the allowed command ended: "Ran sleep 15"');
    const bad = looks.filter((l) => l.state !== 'working');
    const span = looks.length ? ((looks[looks.length - 1].at - longAt) / 1000).toFixed(1) : '0';
    check('Codex: the 15 s command allowed by a rule shows as working all along', !asked && !bad.length &&
              looks.length > 10,
          asked ? 'Codex asked again: the rule did not allow it'
                : bad.length ? `${bad.length} of ${looks.length} looks over ${span} s were not working, the first ` +
                                   `at ${stamp(bad[0].at)}: ${bad[0].state}: ${bad[0].text}`
                             : `${looks.length} looks over ${span} s, all working`);
  }
  const escalateDoneAt = await waitScreen('codex', 'the final answer', /Stub finished \(2 tool results\)/);
  await checkState('Codex: not working once the answer is on the screen', codex, ['idle'],
                   escalateDoneAt ?? Date.now());

  // A question.
  await type('codex', 'brindleaf-question: please ask me');
  const questionAt = await waitScreen('codex', 'the question', /Which colour should the stub paint\?/);
  await checkWaiting('Codex: the question shows as waiting', codex, questionAt, WAIT_BOUND_MS);
  keys('codex', 'Enter');
  const answeredAt = await waitScreen('codex', 'the question answered', /Questions? 1\/1 answered|answer: Green/);
  await checkState('Codex: working after the answer', codex, ['working'], answeredAt ?? Date.now());
  const questionDoneAt = await waitScreen('codex', 'the final answer', /Stub finished \(1 tool results\)/);
  await checkState('Codex: idle at the end', codex, ['idle'], questionDoneAt ?? Date.now());
}

// ---- Main -----------------------------------------------------------------------------

async function main() {
  if (!fs.existsSync(brindleaf)) throw new Error(`no ${brindleaf}: build it first`);
  const bin = install();
  const port = await startStub();
  say(`model stub on 127.0.0.1:${port}; everything else under ${root}`);
  configure(port);
  for (const scenario of [claudeScenario, codexScenario]) {
    try {
      await scenario(bin);
    } catch (e) {
      check(`${scenario.name} ran to its end`, false, e.message);
    }
  }
  const failed = results.filter((r) => !r.ok);
  console.log('');
  if (failed.length) {
    try {
      const log = fs.readFileSync(path.join(root, 'stub.log'), 'utf8').trim().split('\n');
      console.log(`the model stub's last requests:\n${indent(log.slice(-12).join('\n'))}\n`);
    } catch {
      // the stub never wrote
    }
  }
  for (const r of failed) console.log(`failed: ${r.name}: ${r.detail}`);
  console.log(`${results.length - failed.length} passed, ${failed.length} failed`);
  return failed.length ? 1 : 0;
}

main().then((code) => process.exit(code), (e) => {
  console.log(`error: ${e.stack || e.message}`);
  process.exit(2);
});
