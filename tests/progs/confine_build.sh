#!/bin/sh
# A workload that builds a small C program with make -j4 and the C compiler (which keeps its
# intermediate files in $TMPDIR), then runs it. $1 the result file: the program's output.
set -e
mkdir -p build
cd build
for n in 1 2 3 4 5 6; do
  printf 'int part%d(void) { return %d * %d; }\n' "$n" "$n" "$n" > "part$n.c"
done
{
  echo '#include <stdio.h>'
  for n in 1 2 3 4 5 6; do echo "int part$n(void);"; done
  echo 'int main(void) { printf("sum %d\\n", part1() + part2() + part3() + part4() + part5() + part6()); return 0; }'
} > main.c
cat > Makefile <<'MAKE'
OBJS = main.o part1.o part2.o part3.o part4.o part5.o part6.o
squares: $(OBJS)
	cc -o $@ $(OBJS)
%.o: %.c
	cc -O2 -c -o $@ $<
MAKE
make -s -j4
./squares > "../$1"
