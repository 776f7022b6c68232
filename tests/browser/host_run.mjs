// The host program's run of an image and keys, as its terminal shows it: ksconv
// in a tmux pane of 80 x 25 characters, the size of a PC's text screen.
import {execFileSync, spawnSync} from 'node:child_process';
import {existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {join} from 'node:path';

function sleep(ms) {
    return new Promise((resolve) => setTimeout(resolve, ms));
}

// Runs `ksconv` in `workFolder` with `args` (images by bare name there),
// DOS drives A to L as folders dos/A ... dos/L of it, and a report.
// Resolves to {screen, status, report, stderr}: the pane's 25 lines with
// trailing blanks removed, the exit status, the JSON report, standard error.
export async function hostRun(ksconv, workFolder, args) {
    const session = mkdtempSync(join(tmpdir(), 'ksconv-host-'));
    const socket = join(session, 'tmux.socket');
    const tmux = (...more) => execFileSync('tmux', ['-S', socket, ...more], {encoding: 'utf8'});
    const dirs = [];
    for (const letter of 'ABCDEFGHIJKL') {
        execFileSync('mkdir', ['-p', join(workFolder, 'dos', letter)]);
        dirs.push('--dir', `${letter}=dos/${letter}`);
    }
    const quoted = [ksconv, ...dirs, '--report', join(session, 'report.json'), ...args]
        .map((word) => `'${word.replaceAll("'", "'\\''")}'`).join(' ');
    writeFileSync(join(session, 'run.sh'),
                  `cd '${workFolder}' || exit 1\n${quoted} 2>'${session}/stderr'\n` +
                  `echo $? > '${session}/status.new' && mv '${session}/status.new' '${session}/status'\n` +
                  'exec sleep 600\n');
    try {
        spawnSync('tmux', ['-S', socket, '-u', '-f', '/dev/null', 'new-session', '-d', '-s', 'ksconv',
                           '-x', '80', '-y', '25', `sh '${session}/run.sh'`],
                  {env: {...process.env, LC_ALL: 'C.UTF-8'}});
        for (let i = 0; i < 400 && !existsSync(join(session, 'status')); ++i) await sleep(25);
        if (!existsSync(join(session, 'status'))) throw new Error('ksconv did not end in its pane');
        const screen = tmux('capture-pane', '-p', '-t', 'ksconv');
        const reportPath = join(session, 'report.json');
        return {
            screen: trimScreen(screen),
            status: Number(readFileSync(join(session, 'status'), 'utf8')),
            report: existsSync(reportPath) ? JSON.parse(readFileSync(reportPath, 'utf8')) : null,
            stderr: readFileSync(join(session, 'stderr'), 'utf8'),
        };
    } finally {
        spawnSync('tmux', ['-S', socket, 'kill-server']);
        rmSync(session, {recursive: true, force: true});
    }
}

// A screen's lines without trailing blanks, and without blank lines at the end.
export function trimScreen(text) {
    const lines = text.split('\n').map((line) => line.replace(/ +$/, ''));
    while (lines.length > 0 && lines[lines.length - 1] === '') lines.pop();
    return lines.join('\n');
}
