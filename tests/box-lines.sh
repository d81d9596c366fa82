# Sourced by the scripts that read what press_helper prints of a box: its title, a tab, and its
# text with line feeds written as \n (tests/press.h holds the same texts for the C++ tests).
error_line=$'エラー\t鍵の生成中にエラーが発生しました:\\n'
success_line=$'成功\tRSA鍵ペアが生成され、ファイルに保存されました。'
