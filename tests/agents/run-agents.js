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
//                longer working once the answer is on the screen. A turn the
//                API ends with 529 overloaded, or with "prompt is too long"
//                (compaction included), shows as stopped with its kind and
//                needing the user, and stays so; a normal end after a stop
//                drops the row.
//   Codex        an escalated command's approval and a question
//                (request_user_input) show as waiting; a 15 s escalated
//                command that a "don't ask again" rule allowed shows as working
//                (not waiting) all along; the session's process is the Codex in
//                the terminal (not its npm launcher, daemon or updater). The
//                usage limit (429 with the x-codex-* headers) and a 500 show as
//                stopped with their kind (the limit with its reset). A TUI
//                killed at its approval prompt (SIGKILL, or SIGHUP as its
//                terminal closes) is no longer waiting within 5 s; a TUI
//                started with `-c` (which never uses the daemon) shows its
//                approval within 1.5 s and an allowed 15 s command as working.
//   The tray     running all along (in a private X server, dunst as the
//                notification server), it announces a stop after a 31 s run
//                as stopped and never as finished, and a normal end after a
//                31 s run as finished.
//   The daemon   threads created through Codex's daemon name the same
//                originator with brindleaf running from before the daemon
//                started as in a Codex home brindleaf never looked at; and
//                `brindleaf --watch`, which keeps a connection to the daemon
//                open all along, is never sent a request on it (read from its
//                wire under strace) while the approvals in the terminal work.
//                The daemon's log names no connection of brindleaf's (its
//                dumps, the watcher) cut off without the WebSocket closing
//                handshake.
//
// Everything lives in one temporary folder (HOME, XDG folders, the Codex
// homes, the tmux socket, the projects); on any exit the agents, the Codex
// daemons and their updaters (which outlive Codex), their sockets in
// /tmp/codex-daemon-UID, Claude Code's task folder in /tmp/claude-UID, the tmux
// server, the watcher, the tray and the stub are ended or removed. Not part of
// `make test`: it takes about three minutes and needs the npm registry once.
//
// Usage: run-agents.js --agents=DIR --brindleaf=PATH
//                      [--claude-version=V] [--codex-version=V] [--keep]
//                      [--expect-fail=PART,...]
// A version may be "latest" (the newest on npm). --keep leaves the temporary
// folder for a look afterwards. --expect-fail names parts of brindleaf still
// being built ("claude-stop", "codex-frontend"): their checks are reported as
// expected to fail (XFAIL) and do not fail the run; one that passes says XPASS.
'use strict';

const childProcess = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const {performance} = require('perf_hooks');

const options = Object.fromEntries(process.argv.slice(2).map((arg) => {
  const m = /^--([^=]+)(?:=(.*))?$/.exec(arg);
  if (!m) throw new Error(`unknown argument ${arg}`);
  return [m[1], m[2] === undefined ? true : m[2]];
}));
const agentsDir = path.resolve(options.agents || 'build/agents');
const brindleaf = path.resolve(options.brindleaf || 'build/release/app/brindleaf');
let claudeVersion = options['claude-version'] || '2.1.346';
let codexVersion = options['codex-version'] || '0.171.0';
const expectFail = new Set(options['expect-fail'] ? String(options['expect-fail']).split(',') : []);

// Bounds. The ones the checks are about: a prompt shows as waiting within
// WAIT_BOUND_MS of appearing on the screen (NO_DAEMON_WAIT_BOUND_MS for a
// Codex without its daemon), a state within STATE_BOUND_MS of what caused it.
// The others only keep a broken run from hanging.
const WAIT_BOUND_MS = 1000;
const NO_DAEMON_WAIT_BOUND_MS = 1500;
const STATE_BOUND_MS = 5000;
const SCREEN_BOUND_MS = 30000;
const POLL_MS = 100;
// Claude Code drops a key that comes the instant its prompt appears: an
// answer waits until the prompt has been on the screen this long.
const PROMPT_SETTLE_MS = 1000;

// Every time is taken from the monotonic clock, in milliseconds since the start.
const now = () => performance.now();
const t0 = now();
const stamp = (t = now()) => `+${((t - t0) / 1000).toFixed(3).padStart(7)}s`;
const say = (text) => console.log(`[${stamp()}] ${text}`);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const seconds = (ms) => (ms / 1000).toFixed(3);

// `part` names the piece of brindleaf a check proves, when --expect-fail may
// name it.
const results = [];
function check(name, ok, detail, part = null) {
  const expected = part !== null && expectFail.has(part);
  const verdict = ok ? (expected ? 'XPASS' : 'PASS') : expected ? 'XFAIL' : 'FAIL';
  results.push({name, ok, detail, expected, verdict});
  console.log(`${verdict}: ${name}${detail ? ` (${detail})` : ''}`);
}

// ---- Install (cached) -------------------------------------------------------

function installedVersion(pkg) {
  try {
    return JSON.parse(fs.readFileSync(path.join(agentsDir, 'node_modules', pkg, 'package.json'), 'utf8')).version;
  } catch {
    return null;
  }
}

// "latest" becomes the newest version on npm.
function resolveVersion(pkg, version) {
  if (version !== 'latest') return version;
  const newest = childProcess.execFileSync('npm', ['view', `${pkg}@latest`, 'version'],
                                           {encoding: 'utf8', timeout: 60000}).trim();
  say(`the newest ${pkg} on npm is ${newest}`);
  return newest;
}

function install() {
  claudeVersion = resolveVersion('@anthropic-ai/claude-code', claudeVersion);
  codexVersion = resolveVersion('@openai/codex', codexVersion);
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
// A Codex home brindleaf never looks at: its daemon's threads are the
// originator's control.
const controlCodexHome = path.join(root, 'control-codex');
const codexHomes = [codexHome, controlCodexHome];
const claudeProject = path.join(root, 'claude-project');
const codexProject = path.join(root, 'codex-project');
// The killed Codexes, the -c one and the control each in a project of its
// own: a live Codex in the same folder may hold their threads (or make the
// driven one's ambiguous), as far as anyone can tell.
const codexOwnProjects =
    ['codex-kill', 'codex-hup', 'codex-c', 'codex-control'].map((n) => path.join(root, `${n}-project`));
const tmuxSocket = path.join(root, 'tmux.sock');
const runtimeDir = path.join(root, 'run');
const apiKey = 'sk-ant-api03-brindleaf-stub-0123456789abcdef';
for (const dir of [home, ...codexHomes, path.join(home, '.claude'), claudeProject, codexProject,
                   ...codexOwnProjects]) {
  fs.mkdirSync(dir, {recursive: true});
}
fs.writeFileSync(path.join(claudeProject, 'stub-notes.txt'), 'Notes the model stub has Claude Code read.\n');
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

// A process that ended but was not reaped yet (a zombie) counts as gone.
function alive(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2, stat.lastIndexOf(')') + 3) !== 'Z';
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
  for (const folder of codexHomes.map((h) => path.join(h, 'app-server-daemon'))) {
    for (const file of ['daemon.pid', 'daemon-updater.pid']) {
      try {
        const record = JSON.parse(fs.readFileSync(path.join(folder, file), 'utf8'));
        const ticks = record.processIdentity && String(record.processIdentity.startTicks);
        if (record.pid && processStartTicks(record.pid) === ticks) pids.push(record.pid);
      } catch {
        // no daemon was started
      }
    }
  }
  return pids;
}

function codexDaemonSockets() {
  const sockets = [];
  for (const link of codexHomes.flatMap((h) => [path.join(h, 'app-server-control', 'app-server-control.sock'),
                                                path.join(h, 'app-server-daemon', 'daemon-updater.sock')])) {
    try {
      sockets.push(path.resolve(path.dirname(link), fs.readlinkSync(link)));
    } catch {
      // never made
    }
  }
  return sockets;
}

function killAndWait(pids, what) {
  const deadline = (ms) => now() + ms;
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
    while (now() < until && pids.some(alive)) childProcess.execFileSync('sleep', ['0.05']);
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
cleanupSteps.push(() => stopWatcher());
cleanupSteps.push(() => stopTray());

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
  const until = now() + 10000;
  while (now() < until) {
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
  // mode. A failing request is tried again once, not five times.
  const codexConfig = `model = "stub-model"
model_provider = "stub"
approval_policy = "on-request"
sandbox_mode = "workspace-write"
check_for_update_on_startup = false

[model_providers.stub]
name = "Stub"
base_url = "http://127.0.0.1:${port}/v1"
wire_api = "responses"
requires_openai_auth = false
request_max_retries = 1
stream_max_retries = 1

${[codexProject, ...codexOwnProjects].map((p) => `[projects."${p}"]\ntrust_level = "trusted"\n`).join('\n')}
[features]
default_mode_request_user_input = true

[analytics]
enabled = false
`;
  for (const dir of codexHomes) fs.writeFileSync(path.join(dir, 'config.toml'), codexConfig);
}

// ---- tmux ---------------------------------------------------------------------

function tmux(...args) {
  return childProcess.execFileSync('tmux', ['-S', tmuxSocket, ...args], {encoding: 'utf8', env: agentEnv,
                                                                         timeout: 10000});
}

// Starts argv in a new tmux window; `env` adds to the agents' environment
// (tmux keeps what the first window was given for the whole session: the
// Codex home is named each time).
function startAgent(window, cwd, argv, env = {}) {
  env = {CODEX_HOME: codexHome, ...env};
  const conf = path.join(root, 'tmux.conf');
  fs.writeFileSync(conf, 'set -g remain-on-exit on\nset -g focus-events on\nset -g history-limit 5000\n');
  const started = fs.existsSync(tmuxSocket) &&
                  childProcess.spawnSync('tmux', ['-S', tmuxSocket, 'has-session'], {stdio: 'ignore'}).status === 0;
  const extra = Object.entries(env).flatMap(([k, v]) => ['-e', `${k}=${v}`]);
  if (started) {
    tmux('new-window', '-d', '-n', window, '-c', cwd, ...extra, '--', ...argv);
  } else {
    tmux('-f', conf, 'new-session', '-d', '-s', 'agents', '-n', window, '-x', '160', '-y', '50', '-c', cwd, ...extra,
         '--', ...argv);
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
  const until = now() + bound;
  let last = '';
  while (now() < until) {
    const before = now();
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

// Answers a prompt that showed on the screen at `shownAt` with `names` (tmux
// key names) once it has been there PROMPT_SETTLE_MS, and returns when the
// key was pressed, or null when `taken` (a test of the screen) never held:
// a key the agent still dropped is pressed once more after 3 s, and said.
async function answer(window, what, shownAt, taken, ...names) {
  if (shownAt === null) return null;
  const settle = shownAt + PROMPT_SETTLE_MS - now();
  if (settle > 0) await sleep(settle);
  for (let attempt = 1; attempt <= 2; ++attempt) {
    const pressedAt = now();
    keys(window, ...names);
    const until = pressedAt + 3000;
    while (now() < until) {
      if (taken(screen(window))) return pressedAt;
      await sleep(POLL_MS);
    }
    say(`screen ${window}: ${what}: ${names.join(' ')} pressed ${seconds(now() - shownAt)} s after the prompt ` +
        `showed had no effect within 3 s${attempt === 1 ? '; pressing again' : ''}`);
  }
  return null;
}

// Waits until the stub has handed out a reply matching `pattern`.
async function waitStubLog(what, pattern, bound = SCREEN_BOUND_MS) {
  const until = now() + bound;
  while (now() < until) {
    const before = now();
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

// One look: the state brindleaf gives the session `id` (by default the one
// the rig drives; all of `provider`'s sessions while its id is not known yet):
// stopped (its turn ended on an error or a limit), waiting, working or idle
// (no row).
function look(provider, id = agentSessionId(provider)) {
  if (provider === 'Claude Code') sayRegistry();
  const started = now();
  const run = childProcess.spawnSync(brindleaf, ['--dump-status-json'], {encoding: 'utf8', env: brindleafEnv,
                                                                         timeout: 10000});
  const at = now();
  if (run.status !== 0) {
    return {started, at, state: 'error', text: `exit ${run.status}: ${(run.stderr || '').trim().slice(0, 300)}`,
            sessions: [], pids: []};
  }
  let status;
  try {
    status = JSON.parse(run.stdout);
  } catch (e) {
    return {started, at, state: 'error', text: `unparsable output: ${e.message}`, sessions: [], pids: []};
  }
  const all = (status.sessions || []).filter((s) => s.provider === provider);
  const ours = id ? all.filter((s) => s.id === id) : all;
  const others = all.filter((s) => !ours.includes(s));
  const state = ours.some((s) => s.stop) ? 'stopped'
              : ours.some((s) => s.needsUserAttention) ? 'waiting' : ours.length ? 'working' : 'idle';
  const pids = ours.map((s) => (s.resourceUsage ? s.resourceUsage.pid : null));
  const describe = (s) => `${s.shortID} ${s.stop ? `stopped (${s.stop.kind})` : s.needsUserAttention ? 'waiting'
                                                                                                     : 'working'}, ` +
                          `evidence "${s.evidence}"`;
  let text = ours.length ? ours.map(describe).join('; ') : 'no active session';
  if (others.length) text += ` (and sessions not driven here: ${others.map(describe).join('; ')})`;
  return {started, at, state, text, pids, sessions: ours};
}

// Polls brindleaf until `accept` holds for a look taken after `since`, or
// until since + bound. Says every change of what brindleaf reports.
async function waitBrindleaf(provider, accept, since, bound, id = undefined) {
  const until = since + bound;
  let last = null;
  for (;;) {
    const seen = look(provider, id === undefined ? agentSessionId(provider) : id);
    if (!last || seen.text !== last.text) say(`brindleaf: ${provider}: ${seen.state}: ${seen.text}`);
    last = seen;
    if (seen.started >= since && accept(seen.state, seen)) return seen;
    if (seen.at > until) return {...seen, missed: true};
    await sleep(POLL_MS);
  }
}

async function checkWaiting(name, provider, screenAt, bound, {id, part = null} = {}) {
  if (screenAt === null) {
    check(name, false, 'the prompt never showed on the screen', part);
    return;
  }
  const seen = await waitBrindleaf(provider, (s) => s === 'waiting', screenAt, bound, id);
  const delay = seconds(seen.at - screenAt);
  check(name, !seen.missed,
        seen.missed ? `brindleaf still says ${seen.state} ${delay} s after the screen showed it: ${seen.text}`
                    : `brindleaf said waiting ${delay} s after the screen showed it`, part);
}

// `since` is when the cause happened (a key pressed, a screen seen, a process
// killed); `cause` names it for a failure where it never happened.
async function checkState(name, provider, wanted, since, {id, part = null, cause = 'what it follows'} = {}) {
  if (since === null) {
    check(name, false, `${cause} never happened, so nothing was asked of brindleaf`, part);
    return;
  }
  const seen = await waitBrindleaf(provider, (s) => wanted.includes(s), since, STATE_BOUND_MS, id);
  const delay = seconds(seen.at - since);
  check(name, !seen.missed,
        seen.missed ? `brindleaf says ${seen.state} ${delay} s after ${cause}: ${seen.text}`
                    : `brindleaf said ${seen.state} ${delay} s after ${cause}`, part);
}

// A turn that ended on an error or a limit: stopped with `kind` (and a reset
// time when `resets`), needing the user, within STATE_BOUND_MS of the screen
// showing the error, and still so in every fresh look for 3 s more (a row
// that stays is never announced "finished").
async function checkStop(name, provider, kind, screenAt, {resets = false, part = null} = {}) {
  if (screenAt === null) {
    check(name, false, 'the error never showed on the screen', part);
    return;
  }
  const fits = (seen) => seen.sessions.some((s) => s.stop && s.stop.kind === kind && s.needsUserAttention &&
                                                   (!resets || s.stop.resetsAt));
  const seen = await waitBrindleaf(provider, (state, l) => fits(l), screenAt, STATE_BOUND_MS);
  const delay = seconds(seen.at - screenAt);
  if (seen.missed) {
    const stop = seen.sessions.map((s) => s.stop).find((x) => x);
    check(name, false, `brindleaf says ${seen.state} ${delay} s after the screen showed the error` +
                           `${stop ? `, stop ${JSON.stringify(stop)}` : ''}: ${seen.text}`, part);
    return;
  }
  const stop = seen.sessions.find((s) => s.stop).stop;
  const until = now() + 3000;
  let looks = 0;
  while (now() < until) {
    await sleep(500);
    const again = look(provider);
    ++looks;
    if (!fits(again)) {
      check(name, false, `stopped ${delay} s after the screen showed the error, then ${again.state} ` +
                             `${seconds(again.at - seen.at)} s later: ${again.text}`, part);
      return;
    }
  }
  check(name, true, `stopped (${stop.kind}${stop.resetsAt ? `, resets ${stop.resetsAt}` : ''}) ${delay} s after ` +
                        `the screen showed the error, and in ${looks} looks over 3 s after; message ` +
                        `"${String(stop.message).slice(0, 80)}"`, part);
}

// ---- Claude Code ----------------------------------------------------------------

const CLAUDE_PROMPT = /\? for shortcuts|manual mode on/;
const CLAUDE_PERMISSION = /Do you want to proceed\?/;

async function claudeScenario(bin) {
  say('--- Claude Code');
  startAgent('claude', claudeProject, [path.join(bin, 'claude')]);
  const claude = 'Claude Code';

  const dialogAt = await waitScreen('claude', 'the startup dialog', /Make auto mode your default permission mode\?/,
                                    {bound: 20000});
  await checkWaiting('Claude: the startup dialog shows as waiting', claude, dialogAt, WAIT_BOUND_MS);
  const manualAt = await answer('claude', 'the startup dialog', dialogAt, (t) => /❯ No, keep manual mode/.test(t),
                                'Down');
  await answer('claude', 'the manual mode chosen', manualAt, (t) => CLAUDE_PROMPT.test(t) && !/enter to confirm/.test(t),
               'Enter');
  const readyAt = await waitScreen('claude', 'the prompt', CLAUDE_PROMPT, {unless: /enter to confirm/});
  if (readyAt === null) throw new Error('Claude Code never showed its prompt');
  await checkState('Claude: before the first prompt nothing is working', claude, ['idle'], readyAt,
                   {cause: 'the prompt showed'});

  // A Bash call that needs the user's permission; once allowed, the command
  // (sleep 3) and the model's answer (3 s) keep the session working.
  await type('claude', 'brindleaf-bash: please run the command');
  const permissionAt = await waitScreen('claude', 'the permission prompt', CLAUDE_PERMISSION);
  await checkWaiting('Claude: the Bash permission prompt shows as waiting within 1 s', claude, permissionAt,
                     WAIT_BOUND_MS);
  const allowedAt = await answer('claude', 'the permission prompt', permissionAt,
                                 (t) => !CLAUDE_PERMISSION.test(t), 'Enter');
  await checkState('Claude: working after the permission was given', claude, ['working'], allowedAt,
                   {cause: 'the permission was given'});
  const bashDoneAt = await waitScreen('claude', 'the final answer', /Stub finished \(1 tool results\)/);
  await checkState('Claude: not working once the answer is on the screen', claude, ['idle'], bashDoneAt,
                   {cause: 'the answer showed'});

  // A question.
  await type('claude', 'brindleaf-question: please ask me');
  const questionAt = await waitScreen('claude', 'the question', /Which colour should the stub paint\?/);
  await checkWaiting('Claude: the question shows as waiting within 1 s', claude, questionAt, WAIT_BOUND_MS);
  const answeredAt = await answer('claude', 'the question', questionAt,
                                  (t) => /Answered Claude's questions|→ Green/.test(t), 'Enter');
  await checkState('Claude: working after the answer', claude, ['working'], answeredAt,
                   {cause: 'the question was answered'});
  const questionDoneAt = await waitScreen('claude', 'the final answer',
                                          /Answered[\s\S]*Stub finished \(1 tool results\)/,
                                          {show: /Stub finished[^\n]*$/});
  await checkState('Claude: idle at the end', claude, ['idle'], questionDoneAt, {cause: 'the answer showed'});

  // The API overloaded after a tool call: Claude Code tries three times, then
  // gives up and waits for the user. The model takes 31 s over the tool call:
  // a run that long would be announced as finished.
  const noticesBefore = notifications().length;
  await type('claude', 'brindleaf-overloaded: please look around');
  const overloadedAt = await waitScreen('claude', 'the overloaded error', /Repeated 529 Overloaded/,
                                        {unless: /retrying|attempt \d/, bound: SCREEN_BOUND_MS + 31000});
  await checkStop('Claude: the API overloaded after a tool call shows as stopped: overloaded', claude, 'overloaded',
                  overloadedAt, {part: 'claude-stop'});
  await checkStopNotice('Claude: the tray announces the stop after a 31 s run, and nothing as finished',
                        claude, noticesBefore, overloadedAt);

  // A new prompt after the stop, answered normally after 31 s: the stop ends
  // with it, and the normal end drops the row and is announced as finished.
  const slowBefore = notifications().length;
  await type('claude', 'brindleaf-slow: please answer');
  const plainAt = await waitScreen('claude', 'the plain answer', /Stub finished \(0 tool results\)/,
                                   {bound: SCREEN_BOUND_MS + 31000});
  await checkState('Claude: a normal end after a stop drops the row', claude, ['idle'], plainAt,
                   {cause: 'the answer showed'});
  await checkFinishedNotice('Claude: the tray announces a normal end after a 31 s run as finished', claude, slowBefore,
                            plainAt);

  // The context full for good: every request fails with "prompt is too long",
  // the compaction Claude Code tries too.
  await type('claude', 'brindleaf-too-long: please answer');
  const tooLongAt = await waitScreen('claude', 'the context limit', /Context limit reached|[Pp]rompt is too long/);
  await checkStop('Claude: "prompt is too long" shows as stopped: the context is full', claude, 'contextLimit',
                  tooLongAt, {part: 'claude-stop'});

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
  const until = now() + STATE_BOUND_MS;
  let seen = null;
  for (;;) {
    seen = look('Codex');
    if (seen.pids.length === 1 && seen.pids[0] === want) break;
    if (now() > until) break;
    await sleep(POLL_MS);
  }
  const whose = (pid) => (pid === null ? 'none' : pid === panePid ? `${pid}, the launcher (node)`
                                                                   : `${pid}: ${commandOf(pid) || 'gone'}`);
  check(name, seen.pids.length === 1 && seen.pids[0] === want,
        `the Codex in the terminal is ${want}; brindleaf says ${seen.pids.length ? seen.pids.map(whose).join('; ')
                                                                                 : 'no session'}`);
}

const CODEX_PROMPT = /Ask Codex to do anything|\? for shortcuts/;
const CODEX_APPROVAL = /Would you like to run the following command\?/;

// Looks at brindleaf every 250 ms while the escalated `sleep 15` the stub
// asked for at `startAt` runs in `window`, until the screen says it ran:
// every look must say working, and Codex must not ask.
async function checkWorkingAllAlong(name, window, startAt, part = null) {
  if (startAt === null) {
    check(name, false, 'the command never ran', part);
    return;
  }
  const looks = [];
  let asked = false;
  let shownOnce = false;
  for (;;) {
    const shown = screen(window);
    if (CODEX_APPROVAL.test(shown)) asked = true;
    if (!shownOnce && now() - startAt > 2000) {
      shownOnce = true;
      say(`screen ${window}: while the allowed command runs:\n${indent(shown)}`);
    }
    if (/Ran sleep 15/.test(shown) || now() - startAt > 30000) break;
    const seen = look('Codex');
    if (!looks.length || seen.text !== looks[looks.length - 1].text) say(`brindleaf: Codex: ${seen.state}: ${seen.text}`);
    looks.push(seen);
    await sleep(250);
  }
  say(`screen ${window}: the allowed command ended: "Ran sleep 15"`);
  const bad = looks.filter((l) => l.state !== 'working');
  const span = looks.length ? seconds(looks[looks.length - 1].at - startAt) : '0';
  check(name, !asked && !bad.length && looks.length > 10,
        asked ? 'Codex asked again: the rule did not allow it'
              : bad.length ? `${bad.length} of ${looks.length} looks over ${span} s were not working, the first ` +
                                 `at ${stamp(bad[0].at)}: ${bad[0].state}: ${bad[0].text}`
                           : `${looks.length} looks over ${span} s, all working`, part);
}

async function codexScenario(bin) {
  say('--- Codex');
  const panePid = startAgent('codex', codexProject, [path.join(bin, 'codex')]);
  const codex = 'Codex';
  const readyAt = await waitScreen('codex', 'the prompt', CODEX_PROMPT);
  if (readyAt === null) throw new Error('Codex never showed its prompt');

  // An escalated `sleep 1`: the approval, allowed for good ("don't ask
  // again", which writes a prefix rule for `sleep`); then an escalated
  // `sleep 15` that the rule allows without asking.
  await type('codex', 'brindleaf-escalate: please run the commands');
  const approvalAt = await waitScreen('codex', 'the approval', CODEX_APPROVAL);
  await checkWaiting('Codex: the approval of an escalated command shows as waiting', codex, approvalAt,
                     WAIT_BOUND_MS);
  await checkCodexProcess(panePid);
  await answer('codex', 'the approval', approvalAt, (t) => !CODEX_APPROVAL.test(t), 'p');
  const longAt = await waitStubLog('the model asking for the escalated `sleep 15`', /exec_command.*sleep 15/);
  await checkWorkingAllAlong('Codex: the 15 s command allowed by a rule shows as working all along', 'codex', longAt);
  const escalateDoneAt = await waitScreen('codex', 'the final answer', /Stub finished \(2 tool results\)/);
  await checkState('Codex: not working once the answer is on the screen', codex, ['idle'], escalateDoneAt,
                   {cause: 'the answer showed'});

  // A question.
  await type('codex', 'brindleaf-question: please ask me');
  const questionAt = await waitScreen('codex', 'the question', /Which colour should the stub paint\?/);
  await checkWaiting('Codex: the question shows as waiting', codex, questionAt, WAIT_BOUND_MS);
  const answeredAt = await answer('codex', 'the question', questionAt,
                                  (t) => /Questions? 1\/1 answered|answer: Green/.test(t), 'Enter');
  await checkState('Codex: working after the answer', codex, ['working'], answeredAt,
                   {cause: 'the question was answered'});
  const questionDoneAt = await waitScreen('codex', 'the final answer', /Stub finished \(1 tool results\)/);
  await checkState('Codex: idle at the end', codex, ['idle'], questionDoneAt, {cause: 'the answer showed'});

  // The usage limit (the 5-hour window at 100 %), then a 500 on every try.
  await type('codex', 'brindleaf-usage-limit: please answer');
  const limitAt = await waitScreen('codex', 'the usage limit', /hit your usage limit/);
  await checkStop('Codex: the usage limit shows as stopped with its reset', codex, 'usageLimit', limitAt,
                  {resets: true});
  // Codex offers another model after a usage limit.
  await sleep(PROMPT_SETTLE_MS);
  if (!CODEX_PROMPT.test(screen('codex')) || /[Ss]witch/.test(screen('codex'))) keys('codex', 'Escape');
  await sleep(300);
  const noticesBefore = notifications().length;
  await type('codex', 'brindleaf-server-error: please answer');
  const serverErrorAt = await waitScreen('codex', 'the server error', /experiencing high demand|exceeded retry limit/,
                                         {unless: /Reconnecting|esc to interrupt/, bound: SCREEN_BOUND_MS + 31000});
  await checkStop('Codex: a 500 on every try shows as stopped: server error', codex, 'serverError', serverErrorAt);
  await checkStopNotice('Codex: the tray announces the stop after a 31 s run, and nothing as finished', codex,
                        noticesBefore, serverErrorAt);

  await type('codex', 'brindleaf-plain: please answer');
  const plainAt = await waitScreen('codex', 'the plain answer', /Stub finished \(0 tool results\)/);
  await checkState('Codex: a normal end after a stop drops the row', codex, ['idle'], plainAt,
                   {cause: 'the answer showed'});
}

// When each killed TUI went (ms since the epoch): the daemon logs its cut-off connection.
const frontEndKills = [];

// A Codex TUI in `window` asked to approve an escalated `touch`, then killed
// there: by SIGKILL to the Codex in the terminal, or by SIGHUP as tmux closes
// the window (its terminal). No Codex shows the prompt any more.
async function codexKilledAtApproval(bin, window, project, signal, args = [], panePid = null) {
  const what = `${args.length ? 'A -c TUI' : 'A TUI'} killed by ${signal} at its approval`;
  if (panePid === null) {
    panePid = startAgent(window, project, [path.join(bin, 'codex'), ...args]);
    if (await waitScreen(window, 'the prompt', CODEX_PROMPT) === null) {
      check(`Codex: ${what} is no longer waiting within 5 s`, false, 'Codex never showed its prompt', 'codex-frontend');
      return;
    }
  }
  await type(window, 'brindleaf-approve: please run the commands');
  const approvalAt = await waitScreen(window, 'the approval', CODEX_APPROVAL);
  const id = agentSessionId('Codex');
  const bound = args.length ? NO_DAEMON_WAIT_BOUND_MS : WAIT_BOUND_MS;
  await checkWaiting(`Codex${args.length ? ' -c' : ''}: the approval shows as waiting before the TUI is killed by ` +
                     signal, 'Codex', approvalAt, bound, {id});
  let killedAt = null;
  if (approvalAt !== null) {
    const terminalCodex = codexTerminalPid(panePid);
    killedAt = now();
    frontEndKills.push(Date.now());
    if (signal === 'SIGKILL' && terminalCodex !== null) {
      process.kill(terminalCodex, 'SIGKILL');
    } else if (signal === 'SIGHUP') {
      tmux('kill-window', '-t', `agents:${window}`);
    } else {
      killedAt = null;
    }
    say(`killed the Codex in ${window} (${terminalCodex}) by ${signal}`);
  }
  await checkState(`Codex: ${what} is no longer waiting within 5 s`, 'Codex', ['idle'], killedAt,
                   {id, part: 'codex-frontend', cause: `the ${signal}`});
}

// A TUI started with a `-c` override, which never uses the daemon: its
// approval shows as waiting within 1.5 s; the escalated `sleep 15` after it
// (allowed by the rule the first Codex wrote) shows as working all along;
// then, asked again, it is killed at its approval.
async function codexOverrideScenario(bin) {
  say('--- Codex started with -c (no daemon)');
  const window = 'codex-c';
  const args = ['-c', 'check_for_update_on_startup=false'];
  const panePid = startAgent(window, codexOwnProjects[2], [path.join(bin, 'codex'), ...args]);
  if (await waitScreen(window, 'the prompt', CODEX_PROMPT) === null) throw new Error('Codex -c never showed its prompt');
  await type(window, 'brindleaf-approve: please run the commands');
  const approvalAt = await waitScreen(window, 'the approval', CODEX_APPROVAL);
  await checkWaiting('Codex -c: the approval shows as waiting within 1.5 s', 'Codex', approvalAt,
                     NO_DAEMON_WAIT_BOUND_MS, {part: 'codex-frontend'});
  const approvedAt = await answer(window, 'the approval', approvalAt, (t) => !CODEX_APPROVAL.test(t), 'y');
  const longAt = approvedAt === null ? null : await waitStubLog('the model asking for the escalated `sleep 15` again',
                                                                /exec_command.*sleep 15[\s\S]*exec_command.*sleep 15/);
  await checkWorkingAllAlong('Codex -c: the 15 s command allowed by a rule shows as working all along', window, longAt,
                             'codex-frontend');
  const doneAt = await waitScreen(window, 'the final answer', /Stub finished \(2 tool results\)/);
  await checkState('Codex -c: idle at the end', 'Codex', ['idle'], doneAt, {cause: 'the answer showed'});
  await codexKilledAtApproval(bin, window, codexOwnProjects[2], 'SIGKILL', args, panePid);
}

// The daemon of a Codex home brindleaf never looks at, for the originator's
// control: one thread created through it.
async function controlScenario(bin) {
  say('--- Codex in a home brindleaf never looks at');
  const panePid = startAgent('codex-control', codexOwnProjects[3], [path.join(bin, 'codex')],
                             {CODEX_HOME: controlCodexHome});
  if (await waitScreen('codex-control', 'the prompt', CODEX_PROMPT) === null) {
    throw new Error('Codex never showed its prompt');
  }
  await type('codex-control', 'brindleaf-plain: please answer');
  await waitScreen('codex-control', 'the plain answer', /Stub finished \(0 tool results\)/);
  // It ends before the driven Codexes start.
  const control = codexTerminalPid(panePid);
  keys('codex-control', 'C-c');
  await sleep(200);
  keys('codex-control', 'C-c');
  const until = now() + 5000;
  while (control !== null && alive(control) && now() < until) await sleep(POLL_MS);
  if (control !== null && alive(control)) {
    say(`the control Codex (${control}) did not end on Ctrl+C: ending it`);
    killAndWait([control], 'the control Codex');
  }
}

// ---- The tray's notifications ---------------------------------------------------

// The tray application runs all along in a private X server (tools/with-xvfb.sh)
// with dunst as the notification server; dbus-monitor logs every Notify call
// on that bus.
const notifyLog = path.join(root, 'notify.log');
const trayPidFile = path.join(root, 'tray.pid');
let tray = null;

function startTray() {
  fs.writeFileSync(path.join(root, 'dunstrc'), '');
  const script = path.join(root, 'tray.sh');
  fs.writeFileSync(script, `dunst -config '${root}/dunstrc' > '${root}/dunst.log' 2>&1 &
dbus-monitor --session "type='method_call',interface='org.freedesktop.Notifications',member='Notify'" \
  > '${notifyLog}' 2>&1 &
'${brindleaf}' > '${root}/tray.log' 2>&1 &
echo $! > '${trayPidFile}'
wait $!
`);
  tray = childProcess.spawn(path.join(__dirname, '..', '..', 'tools', 'with-xvfb.sh'), ['bash', script],
                            {cwd: root, env: brindleafEnv, stdio: ['ignore', 'ignore', 'inherit']});
  say(`the tray application runs in a private X server with dunst (${tray.pid})`);
}

// Ends the tray: with-xvfb.sh then ends its X server and bus itself.
function stopTray() {
  if (!tray || tray.exitCode !== null) return;
  try {
    killAndWait([Number(fs.readFileSync(trayPidFile, 'utf8'))], 'the tray');
  } catch {
    // never started
  }
  const until = now() + 5000;
  while (now() < until && alive(tray.pid)) childProcess.execFileSync('sleep', ['0.05']);
  killAndWait([tray.pid], 'the tray\'s X server');
}

// The summaries of the notifications shown so far, in order.
function notifications() {
  let text = '';
  try {
    text = fs.readFileSync(notifyLog, 'utf8');
  } catch {
    return [];
  }
  const summaries = [];
  const lines = text.split('\n');
  for (let i = 0; i < lines.length; ++i) {
    if (!/member=Notify\b/.test(lines[i])) continue;
    // app_name, replaces_id, app_icon, summary, body, ...
    const strings = [];
    for (let j = i + 1; j < lines.length && strings.length < 3 && !/^(method call|signal|method return)/.test(lines[j]);
         ++j) {
      const m = /^\s+string "(.*)"$/.exec(lines[j]);
      if (m) strings.push(m[1]);
    }
    if (strings.length === 3) summaries.push(strings[2]);
  }
  return summaries;
}

// After a turn of 30 s or more that ended on an error, shown at `screenAt`:
// the tray shows a notification that says it stopped within 10 s, and none
// since `from` (the count of notifications before the turn) says finished.
async function checkStopNotice(name, agent, from, screenAt) {
  if (screenAt === null) {
    check(name, false, 'the error never showed on the screen', 'stop-ui');
    return;
  }
  const stopped = new RegExp(`^${agent} stopped`);
  const until = screenAt + 10000;
  let shown = notifications().slice(from);
  while (now() < until && !shown.some((s) => stopped.test(s))) {
    await sleep(POLL_MS);
    shown = notifications().slice(from);
  }
  const finished = shown.filter((s) => / finished$/.test(s));
  const notice = shown.find((s) => stopped.test(s));
  check(name, notice !== undefined && !finished.length,
        `${notice ? `"${notice}" within ${seconds(now() - screenAt)} s` : 'no notification says it stopped within 10 s'}` +
            `${finished.length ? `; "${finished[0]}" shown too` : ''}; shown since the prompt: ` +
            `${shown.length ? shown.map((s) => `"${s}"`).join(', ') : 'none'}`, 'stop-ui');
}

// The neighbour of the above: a normal end after a run of 30 s or more, shown
// at `screenAt`, is announced as finished within 10 s, and not as a stop.
async function checkFinishedNotice(name, agent, from, screenAt) {
  if (screenAt === null) {
    check(name, false, 'the answer never showed on the screen');
    return;
  }
  const until = screenAt + 10000;
  let shown = notifications().slice(from);
  while (now() < until && !shown.includes(`${agent} finished`)) {
    await sleep(POLL_MS);
    shown = notifications().slice(from);
  }
  const stopped = shown.filter((s) => / stopped/.test(s));
  check(name, shown.includes(`${agent} finished`) && !stopped.length,
        `${shown.includes(`${agent} finished`) ? `"${agent} finished" within ${seconds(now() - screenAt)} s`
                                                : 'no notification says it finished within 10 s'}` +
            `; shown since the prompt: ${shown.length ? shown.map((s) => `"${s}"`).join(', ') : 'none'}`);
}

// ---- The daemon's side ---------------------------------------------------------

// `brindleaf --watch=sessions` keeps one connection to the Codex daemon open
// (as the tray does) from before the daemon starts to the end; strace logs
// every byte it reads.
let watcher = null;
const watcherTrace = path.join(root, 'watcher.strace');

function startWatcher() {
  watcher = childProcess.spawn('strace', ['-f', '-qq', '-xx', '-s', '1048576', '-o', watcherTrace,
                                          '-e', 'trace=connect,close,read,recvfrom,recvmsg', '-e', 'signal=none',
                                          '--', brindleaf, '--watch=sessions'],
                               {cwd: root, env: brindleafEnv, stdio: ['ignore', fs.openSync(path.join(root,
                                                                                                      'watcher.out'),
                                                                                            'w'), 'inherit']});
  say(`brindleaf --watch=sessions runs under strace (${watcher.pid})`);
}

// Ends the watcher (strace's child first: strace would only let it go).
function stopWatcher() {
  if (!watcher || watcher.exitCode !== null) return;
  const children = fs.readdirSync('/proc').filter((e) => /^\d+$/.test(e) && parentOf(e) === watcher.pid).map(Number);
  killAndWait(children, 'the watcher');
  killAndWait([watcher.pid], 'strace');
}

// strace's -xx strings of one line, as bytes, up to `count` of them.
function straceBytes(line, count) {
  const bytes = [];
  for (const m of line.matchAll(/"((?:\\x[0-9a-f]{2})*)"/g)) {
    for (let i = 0; i < m[1].length; i += 4) bytes.push(parseInt(m[1].slice(i + 2, i + 4), 16));
  }
  return Buffer.from(bytes.slice(0, count));
}

// What the daemon sent the watcher: the JSON-RPC messages in the WebSocket
// frames read from each connection to a socket in /tmp/codex-daemon-UID.
function readWireLog() {
  const wire = {connections: 0, messages: [], requests: [], unreadable: []};
  let text = '';
  try {
    text = fs.readFileSync(watcherTrace, 'utf8');
  } catch {
    wire.unreadable.push('no strace log');
    return wire;
  }
  const daemonFolder = Buffer.from(`/tmp/codex-daemon-${process.getuid()}/`).toString('hex');
  const open = new Map(); // fd -> the bytes not yet taken apart
  const pending = new Map(); // pid -> the call strace left unfinished
  const take = (fd) => {
    let buffer = open.get(fd);
    if (buffer.length && buffer.subarray(0, 5).toString() === 'HTTP/') {
      const end = buffer.indexOf('\r\n\r\n');
      if (end < 0) return;
      buffer = buffer.subarray(end + 4);
    }
    for (;;) {
      if (buffer.length < 2) break;
      const opcode = buffer[0] & 0x0f;
      const compressed = (buffer[0] & 0x70) !== 0;
      let length = buffer[1] & 0x7f;
      let at = 2;
      if (length === 126) {
        if (buffer.length < 4) break;
        length = buffer.readUInt16BE(2);
        at = 4;
      } else if (length === 127) {
        if (buffer.length < 10) break;
        length = Number(buffer.readBigUInt64BE(2));
        at = 10;
      }
      if (buffer[1] & 0x80) at += 4;
      if (buffer.length < at + length) break;
      const payload = buffer.subarray(at, at + length);
      buffer = buffer.subarray(at + length);
      if (compressed) wire.unreadable.push('a compressed frame');
      if (opcode !== 1) continue;
      try {
        const message = JSON.parse(payload.toString('utf8'));
        wire.messages.push(message);
        if (message.method !== undefined && message.id !== undefined) wire.requests.push(message);
      } catch {
        wire.unreadable.push(`a frame of ${length} bytes that is not JSON`);
      }
    }
    open.set(fd, buffer);
  };
  for (let line of text.split('\n')) {
    const pid = line.split(' ')[0];
    const unfinished = /^(\d+)\s+(\w+)\((\d+)[, ].*<unfinished \.\.\.>$/.exec(line);
    if (unfinished) {
      pending.set(unfinished[1], {call: unfinished[2], fd: unfinished[3], start: line});
      continue;
    }
    const resumed = /^(\d+)\s+<\.\.\. (\w+) resumed>(.*)$/.exec(line);
    if (resumed && pending.has(resumed[1])) {
      const was = pending.get(resumed[1]);
      pending.delete(resumed[1]);
      line = `${pid} ${was.call}(${was.fd}, ${was.start.replace(/^.*?\(\d+,?/, '').replace(/<unfinished \.\.\.>$/, '')}` +
             resumed[3];
    }
    const call = /^\d+\s+(\w+)\((\d+)[,)]/.exec(line);
    const result = /= (-?\d+)(?: [A-Z]+.*)?$/.exec(line);
    if (!call || !result) continue;
    const [, name, fd] = call;
    const count = Number(result[1]);
    if (name === 'connect') {
      if ((count === 0 || / EINPROGRESS /.test(line)) && straceBytes(line, 1 << 20).toString('hex').includes(daemonFolder)) {
        open.set(fd, Buffer.alloc(0));
        ++wire.connections;
      }
    } else if (name === 'close') {
      open.delete(fd);
    } else if (open.has(fd) && count > 0) {
      open.set(fd, Buffer.concat([open.get(fd), straceBytes(line, count)]));
      take(fd);
    }
  }
  return wire;
}

function checkWire() {
  stopWatcher();
  const wire = readWireLog();
  const methods = [...new Set(wire.messages.map((m) => m.method || 'a reply'))].join(', ');
  check('Codex daemon: brindleaf\'s open connection is never sent a request',
        wire.connections > 0 && wire.messages.length > 0 && !wire.requests.length && !wire.unreadable.length,
        !wire.connections ? 'brindleaf --watch never connected to the daemon'
        : wire.unreadable.length ? `the wire log could not be read: ${wire.unreadable.slice(0, 3).join('; ')}`
        : wire.requests.length ? `${wire.requests.length} requests, the first ${JSON.stringify(wire.requests[0])}`
                                    .slice(0, 400)
                               : `${wire.connections} connection(s), ${wire.messages.length} messages read ` +
                                     `(${methods}), no request`);
  // The approvals the terminal answered while that connection was open: the
  // daemon's own log names each answer.
  const answers = daemonLog(codexHome, "select count(*) from logs where feedback_log_body like " +
                                       "'<- response: CommandExecutionRequestApproval%'");
  check('Codex daemon: the user\'s approvals work while brindleaf is connected',
        wire.connections > 0 && Number(answers) >= 1,
        `${answers || 0} approval answer(s) from the terminal in the daemon's log, brindleaf connected throughout`);
}

// The daemon logs every client that goes without the WebSocket closing
// handshake into Codex's own log; brindleaf (its many dumps and the
// watcher by now) never is one. Only the TUIs killed on purpose are.
function checkClosingHandshakes() {
  const connections = Number(daemonLog(codexHome, "select count(*) from logs where feedback_log_body like " +
                                                  "'%app_server.client_name=\"brindleaf\"%'"));
  const cutOff = daemonLog(codexHome, "select ts * 1000 + ts_nanos / 1000000 from logs where feedback_log_body like " +
                                      "'%without closing handshake%'").split('\n').filter((l) => l).map(Number);
  const ours = cutOff.filter((at) => !frontEndKills.some((kill) => at >= kill - 1000 && at <= kill + 5000));
  check('Codex daemon: brindleaf never leaves it without the WebSocket closing handshake',
        connections > 0 && !ours.length,
        !connections ? 'the daemon\'s log never names brindleaf as a client'
        : `${ours.length} connection(s) cut off apart from the ${frontEndKills.length} killed TUI(s) ` +
              `(${cutOff.length} in all); ${connections} line(s) of the daemon's log name brindleaf as the client`);
}

function sqlite(file, query) {
  const run = childProcess.spawnSync('sqlite3', ['-readonly', file, query], {encoding: 'utf8', timeout: 10000});
  return run.status === 0 ? run.stdout.trim() : '';
}

// The daemon's own log: Codex keeps it in logs_N.sqlite in its home.
function daemonLog(home, query) {
  const name = fs.readdirSync(home).filter((n) => /^logs_\d+\.sqlite$/.test(n)).sort().pop();
  return name ? sqlite(path.join(home, name), query) : '';
}

// Each thread of a Codex home the daemon created: its originator in the
// rollout's session_meta and in the threads table.
function originators(home) {
  const state = fs.readdirSync(home).filter((n) => /^state_\d+\.sqlite$/.test(n)).sort().pop();
  if (!state) return [];
  const rows = sqlite(path.join(home, state), "select id, source, ifnull(originator, ''), rollout_path from threads")
                   .split('\n').filter((l) => l);
  return rows.map((row) => {
    const [id, source, originator, rollout] = row.split('|');
    let meta = '';
    try {
      const first = fs.readFileSync(rollout, 'utf8').split('\n')[0];
      meta = JSON.parse(first).payload.originator || '';
    } catch {
      meta = '(no session_meta)';
    }
    return {id, source, originator, meta};
  });
}

function checkOriginators() {
  const control = originators(controlCodexHome);
  const daemonSources = new Set(control.map((t) => t.source));
  const ours = originators(codexHome).filter((t) => daemonSources.has(t.source));
  const names = (threads) => [...new Set(threads.flatMap((t) => [t.originator, t.meta]))];
  // Each connection's client as the daemon's log names it, in the order they came.
  const clients = new Map();
  for (const line of daemonLog(codexHome, "select feedback_log_body from logs where feedback_log_body like " +
                                          "'%app_server.client_name=%' order by id").split('\n')) {
    const m = /app_server\.connection_id=(\d+).*?app_server\.client_name="([^"]*)"/.exec(line);
    if (m && !clients.has(Number(m[1]))) clients.set(Number(m[1]), m[2]);
  }
  const named = [...clients.entries()].sort((a, b) => a[0] - b[0]);
  const firstClient = named.length ? `${named[0][1]} (connection ${named[0][0]})` : 'none named';
  const brindleafSeen = named.some(([, name]) => name === 'brindleaf');
  const same = control.length > 0 && ours.length > 0 && names(control).length === 1 &&
               names(ours).length === 1 && names(ours)[0] === names(control)[0];
  check('Codex daemon: threads created through it name the same originator with brindleaf as without',
        same && brindleafSeen,
        `without brindleaf: ${control.length} thread(s), originator ${names(control).join(', ') || 'none'}; with ` +
            `brindleaf watching from before the daemon started: ${ours.length} thread(s), originator ` +
            `${names(ours).join(', ') || 'none'}; the first client the daemon's log names: ${firstClient}` +
            `${brindleafSeen ? '' : '; brindleaf never reached that daemon'}`);
}

// ---- Main -----------------------------------------------------------------------------

async function main() {
  if (!fs.existsSync(brindleaf)) throw new Error(`no ${brindleaf}: build it first`);
  const bin = install();
  const port = await startStub();
  say(`model stub on 127.0.0.1:${port}; everything else under ${root}`);
  configure(port);
  const scenarios = [
    controlScenario,
    async () => startWatcher(),
    async () => startTray(),
    claudeScenario,
    codexScenario,
    async function codexKilledBySigkill(b) {
      await codexKilledAtApproval(b, 'codex-kill', codexOwnProjects[0], 'SIGKILL');
    },
    async function codexKilledBySighup(b) {
      await codexKilledAtApproval(b, 'codex-hup', codexOwnProjects[1], 'SIGHUP');
    },
    codexOverrideScenario,
    async () => checkWire(),
    async () => checkClosingHandshakes(),
    async () => checkOriginators(),
  ];
  for (const scenario of scenarios) {
    try {
      await scenario(bin);
    } catch (e) {
      check(`${scenario.name || 'a step'} ran to its end`, false, e.message);
    }
  }
  const failed = results.filter((r) => !r.ok && !r.expected);
  const xfailed = results.filter((r) => !r.ok && r.expected);
  const xpassed = results.filter((r) => r.ok && r.expected);
  console.log('');
  if (failed.length || xfailed.length) {
    try {
      const log = fs.readFileSync(path.join(root, 'stub.log'), 'utf8').trim().split('\n');
      console.log(`the model stub's last requests:\n${indent(log.slice(-12).join('\n'))}\n`);
    } catch {
      // the stub never wrote
    }
  }
  console.log(`Claude Code ${claudeVersion}, Codex ${codexVersion}, ${seconds(now() - t0)} s`);
  for (const r of xfailed) console.log(`expected to fail (${[...expectFail].join(', ')} not built yet): ${r.name}: ${r.detail}`);
  for (const r of xpassed) console.log(`passed though expected to fail: ${r.name}`);
  for (const r of failed) console.log(`failed: ${r.name}: ${r.detail}`);
  const passed = results.filter((r) => r.ok).length;
  console.log(`${passed} passed, ${failed.length} failed${xfailed.length ? `, ${xfailed.length} expected to fail` : ''}`);
  return failed.length ? 1 : 0;
}

main().then((code) => process.exit(code), (e) => {
  console.log(`error: ${e.stack || e.message}`);
  process.exit(2);
});
