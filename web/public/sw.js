// offline shell
