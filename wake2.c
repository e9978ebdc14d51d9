/*
 * Sleeps 100 ms in an empty poll, then reads the monotonic clock 100 times, endlessly.
 */
#include <poll.h>
#include <time.h>
int main(){ struct timespec t; for(;;) { poll(0,0,100); for (int i=0;i<100;i++) clock_gettime(CLOCK_MONOTONIC,&t);} }
