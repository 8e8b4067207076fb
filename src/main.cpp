#include "app/app_entry.hpp"

int main(int argc, char** argv) { return sondrel::app::app_entry(argc, argv); }
