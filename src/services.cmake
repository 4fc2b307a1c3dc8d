# Desktop services: the worker runtime, desktop notifications, the keychain, the system locale.
