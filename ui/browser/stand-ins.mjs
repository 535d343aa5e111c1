// Answers for commands the host of this build may not have yet (the installer's inventory and
// cache, the diagnostics report, opening addresses), played as those commands are documented.
// `always` answers replace the host's; `missing` answers are used only while the host replies
// that it does not know the command, so a host that has it answers for itself.
import { readdirSync, rmSync, statSync } from 'node:fs';
import { join } from 'node:path';

// The dispatcher's refusal of a name it does not know is a plain text.
const unknown = (reply, cmd) =>
  'err' in reply && reply.err === `Command ${cmd} not found`;

export function withStandIns(host, { always = {}, missing = {} } = {}) {
  const replies = [];
  const answer = async (cmd, args) => {
    if (cmd in always) {
      host.calls.push({ cmd, args });
      return always[cmd](args);
    }
    const reply = await host.call(cmd, args);
    if (cmd in missing && unknown(reply, cmd)) return missing[cmd](args);
    return reply;
  };
  return {
    ...host,
    // What the page was answered, command by command.
    replies,
    async call(cmd, args = {}) {
      const reply = await answer(cmd, args);
      replies.push({ cmd, reply });
      return reply;
    },
  };
}

// The download cache of a host, measured and emptied as the cache commands do.
export function cacheCommands(host) {
  const dir = join(host.home, 'data', 'KAVELO', 'cache');
  const files = () => {
    try {
      return readdirSync(dir).map((f) => join(dir, f));
    } catch {
      return [];
    }
  };
  const size = () => files().reduce((sum, f) => sum + statSync(f).size, 0);
  return {
    dir,
    cache_size: () => ({ ok: size() }),
    clear_cache: () => {
      const freed = size();
      for (const f of files()) rmSync(f, { recursive: true, force: true });
      return { ok: freed };
    },
  };
}
