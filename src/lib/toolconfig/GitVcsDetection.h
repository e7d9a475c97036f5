#pragma once

class Project;

// Adds the "origin" remote of the project's git working copy, as its
// ".git/config" names it, to the project. A project without a working copy,
// without an origin or without its URL is left unchanged.
void addExistingGitVcs(Project& project);
