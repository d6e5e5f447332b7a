#!/usr/bin/env python3
# A workload that leans on the temporary directory and on processes of its own: a pool of four
# workers (multiprocessing, with its semaphores and, where the start method is forkserver, its
# socket), each writing and reading back a tempfile; a queue and a shared value between them.
# $1 the result file: one line per input, then the total. Ends with 0.
import multiprocessing
import os
import sys
import tempfile


def square_through_a_file(n):
    with tempfile.NamedTemporaryFile("w+", suffix=".part") as f:
        f.write(str(n * n))
        f.flush()
        f.seek(0)
        return n, int(f.read())


def count(total, queue):
    with total.get_lock():
        total.value += 1
    queue.put(os.getpid() > 0)


def main():
    with tempfile.TemporaryDirectory() as scratch:
        with multiprocessing.Pool(4) as pool:
            squares = pool.map(square_through_a_file, range(1, 21))
        total = multiprocessing.Value("i", 0)
        queue = multiprocessing.Queue()
        workers = [multiprocessing.Process(target=count, args=(total, queue)) for _ in range(3)]
        for w in workers:
            w.start()
        seen = [queue.get(timeout=60) for _ in workers]
        for w in workers:
            w.join()
        note = os.path.join(scratch, "note")
        with open(note, "w") as f:
            f.write("kept\n")
        with open(note) as f:
            kept = f.read().strip()
    with open(sys.argv[1], "w") as out:
        for n, sq in squares:
            out.write("%d %d\n" % (n, sq))
        out.write("sum %d, workers %d %s, scratch %s\n" % (sum(sq for _, sq in squares), total.value, all(seen), kept))


if __name__ == "__main__":
    main()
