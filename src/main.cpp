// orrelin-service: the local back-end of the Orrelin Studio desktop app.
#include "app/startup.h"

int main(int argc, char** argv) { return orrelin::runService(argc, argv); }
