/*
 * Program entry: passes the command line to run and returns its status.
 */
#include "shell/gtk/run.hpp"

int main(int argc, char** argv) {
  return kavelo::shell::run(argc, argv);
}
