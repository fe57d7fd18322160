#include <Wt/WServer>
#include <condition_variable>
#include <exception>
#include <iostream>
#include <mutex>
#include <string>

#include "CWebApp.h"

Wt::WServer g_server("", "");

int main(int argc, char* argv[]) {
  if (argc == 0) return 0;

  try {
    g_server.setServerConfiguration(argc, argv, "start.cfg");
    g_server.addEntryPoint(Wt::Application, Wt::ApplicationCreator(createWebApp), "", "");
    g_server.start();
  } catch (Wt::WServer::Exception& e) {
    std::cerr << e.what() << std::endl;
    return 0;
  } catch (std::exception& e) {
    std::cerr << "exception: " << e.what() << std::endl;
    return 0;
  }

  // The server runs on its own threads; this thread only waits, until the process is killed.
  std::mutex mutex;
  std::condition_variable never;
  std::unique_lock<std::mutex> lock(mutex);
  never.wait(lock, [] { return false; });
}
