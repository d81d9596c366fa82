#pragma once

class QWidget;
struct pem_pair;

// The folder the keys go to, under the working directory.
inline constexpr char key_folder_name[] = "RSA-Key";

// Makes the folder "RSA-Key" exist under the working directory, owner-only and its name synced to
// disk when it is new, and enters it, so that the key files, opened by bare name, land inside. A
// folder that someone else could change (check_safe_folder) is not entered. Throws
// std::system_error, or unsafe_folder.
void create_dir();

// Why a key file that was written is not what the press wrote, in the program's own words.
inline constexpr char changed_file_reason[] = "書き込み中に他のプログラムが変更しました";

// Writes `pair` into the working directory: "private_key.pem" first, owner-only, then
// "public_key.pem". Each file is replaced whole or not at all, and is on disk, data and name,
// before the next step begins. The folder is held to this call alone from the first file until
// both are read back (lock_folder): another press of the same folder waits, so that no half of
// another pair comes between the two. Throws std::system_error naming the file and the reason of
// the first failure, or std::runtime_error naming a file that does not hold what was written,
// or the folder where its name no longer leads to the folder written in (changed_file_reason).
void write_key_pair(const pem_pair &pair);

// Makes a fresh pair (make_pem_pair) and writes it as write_key_pair does.
void save_key_pair();

// The button's work: prepares the folder, saves a fresh pair in it and says in a modal box over
// `parent` that it was saved, or why not. Returns with the working directory it was called with,
// so every press of a run writes into the same folder. Only a failure to prepare the folder is
// thrown; no box is shown then.
void generate_keys(QWidget *parent = nullptr);
