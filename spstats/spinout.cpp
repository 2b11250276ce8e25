// Run description, sample file reader and the writers of the statistics table.
