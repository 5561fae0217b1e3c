namespace tarnbell {}  // the app library gains its sources with the command-line mode
