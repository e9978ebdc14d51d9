/*
 * Runs a Qt event loop that a precise timer wakes every 100 ms.
 */
#include <QCoreApplication>
#include <QTimer>
int main(int c, char** v){ QCoreApplication a(c,v); QTimer t; t.setTimerType(Qt::PreciseTimer); int n=0; QObject::connect(&t,&QTimer::timeout,[&]{++n;}); t.start(100); return a.exec(); }
