// Starts dynalite (in memory) on 127.0.0.1 at the port given as the first argument (0 for
// any free one), prints "listening on 127.0.0.1:PORT" once it accepts connections, and
// stops on SIGTERM or when its standard input closes (its parent went away). Optional second
// and third arguments: how long, in milliseconds, a created table stays CREATING and a
// deleted one DELETING (0 when not given), for clients that must wait on either.
import dynalite from 'dynalite';

const port = Number(process.argv[2] ?? 0);
const createTableMs = Number(process.argv[3] ?? 0);
const deleteTableMs = Number(process.argv[4] ?? 0);
const server = dynalite({ createTableMs, deleteTableMs, updateTableMs: 0 });
server.listen(port, '127.0.0.1', () => {
  process.stdout.write(`listening on 127.0.0.1:${server.address().port}\n`);
});
const stop = () => server.close(() => process.exit(0));
process.on('SIGTERM', stop);
process.stdin.on('end', stop);
process.stdin.resume();
